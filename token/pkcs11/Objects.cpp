/*
 * Turns a token's keychain items into the PKCS #11 objects an application can search and read.
 * objectsOf walks the items, parses each certificate once into CertificateFields, and shares those
 * fields between the certificate object and the two key objects built from it. Attribute values
 * are computed up front and kept as raw bytes, so answering a query needs neither the card nor
 * OpenSSL. fillAttribute later copies one such value into the caller's buffer. Certificate data
 * that OpenSSL cannot decode ends the whole conversion with corruptedData, so no partial list is
 * returned.
 */
#include "Objects.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <span>
#include <string_view>

#include "Output.hpp"
#include "lumid/base/OpenSSL.hpp"
#include "lumid/card/CardCertificate.hpp"
#include "lumid/token/TokenError.hpp"

namespace lumid::pkcs11 {
namespace {

using token::TokenError;
using token::TokenErrorCode;

// Copies the number in the machine's own size and byte order, since the caller reads the attribute
// back as a CK_ULONG. With an 8-byte CK_ULONG the value is 8 bytes long, however small the number.
Bytes ulongBytes(CK_ULONG value) {
    Bytes bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

Bytes boolBytes(bool value) {
    return Bytes{static_cast<unsigned char>(value ? CK_TRUE : CK_FALSE)};
}

Bytes textBytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// Gives the big-endian magnitude without leading zeros, the form PKCS #11 uses for big integers:
// an exponent of 65537 becomes the three bytes 01 00 01. A key that lacks the named parameter,
// such as an EC key asked for an RSA modulus, throws corruptedData.
Bytes bignumBytes(const EVP_PKEY* key, const char* name) {
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &raw) != 1) throw TokenError(TokenErrorCode::corruptedData);
    // OpenSSL allocated the number because raw was null, so it has to be owned here before
    // anything below can throw.
    const openssl::BignumPtr number(raw);
    Bytes bytes(static_cast<std::size_t>(BN_num_bytes(number.get())));
    BN_bn2bin(number.get(), bytes.data());
    return bytes;
}

// Runs an OpenSSL i2d function twice, first with no buffer to learn the length, then to write the
// DER.
template <class Item>
Bytes encoded(const Item* item, int (*encode)(const Item*, unsigned char**)) {
    const int length = encode(item, nullptr);
    if (length <= 0) throw TokenError(TokenErrorCode::corruptedData);
    Bytes bytes(static_cast<std::size_t>(length));
    // The encoder moves this pointer past what it wrote, so it gets a copy and not the vector's
    // own data pointer.
    unsigned char* cursor = bytes.data();
    encode(item, &cursor);
    return bytes;
}

// The certificate's fields the objects carry.
struct CertificateFields {
    Bytes subject;
    Bytes issuer;
    Bytes serialNumber;
    Bytes modulus;
    Bytes exponent;

    explicit CertificateFields(const Bytes& der) {
        // d2i_X509 advances the pointer it is given, which is why a separate cursor is passed.
        const unsigned char* cursor = der.data();
        const openssl::X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
        if (!certificate) throw TokenError(TokenErrorCode::corruptedData);
        subject = encoded(X509_get_subject_name(certificate.get()), i2d_X509_NAME);
        issuer = encoded(X509_get_issuer_name(certificate.get()), i2d_X509_NAME);
        serialNumber = encoded(X509_get0_serialNumber(certificate.get()), i2d_ASN1_INTEGER);
        // The key is borrowed from the certificate and must not be freed; it is null when the
        // public key cannot be decoded.
        const EVP_PKEY* publicKey = X509_get0_pubkey(certificate.get());
        if (!publicKey) throw TokenError(TokenErrorCode::corruptedData);
        modulus = bignumBytes(publicKey, OSSL_PKEY_PARAM_RSA_N);
        exponent = bignumBytes(publicKey, OSSL_PKEY_PARAM_RSA_E);
    }
};

// The identifier is passed in and not taken from the certificate item, because objectsOf may
// replace it with that of the key.
Object certificateObject(const token::CertificateItem& certificate, const CertificateFields& fields,
                         const Bytes& id) {
    Object object;
    object.objectClass = CKO_CERTIFICATE;
    object.attributes = {
        {CKA_CLASS, ulongBytes(CKO_CERTIFICATE)},
        {CKA_TOKEN, boolBytes(true)},
        {CKA_PRIVATE, boolBytes(false)},
        {CKA_MODIFIABLE, boolBytes(false)},
        {CKA_COPYABLE, boolBytes(false)},
        {CKA_DESTROYABLE, boolBytes(false)},
        {CKA_LABEL, textBytes(certificate.label)},
        {CKA_ID, id},
        {CKA_CERTIFICATE_TYPE, ulongBytes(CKC_X_509)},
        {CKA_TRUSTED, boolBytes(false)},
        {CKA_CERTIFICATE_CATEGORY, ulongBytes(0)},
        {CKA_VALUE, certificate.der},
        {CKA_SUBJECT, fields.subject},
        {CKA_ISSUER, fields.issuer},
        {CKA_SERIAL_NUMBER, fields.serialNumber},
    };
    return object;
}

// Builds either half of a key pair from the same item. The modulus and exponent come from the
// certificate, while the size and the permitted uses come from the key item.
Object keyObject(CK_OBJECT_CLASS keyClass, const token::KeyItem& key, const CertificateFields& fields) {
    const bool isPrivate = keyClass == CKO_PRIVATE_KEY;
    Object object;
    object.objectClass = keyClass;
    object.keyID = key.objectID;
    object.keySizeBits = key.keySizeBits;
    object.canSign = key.canSign;
    object.canDecrypt = key.canDecrypt;
    object.attributes = {
        {CKA_CLASS, ulongBytes(keyClass)},
        {CKA_TOKEN, boolBytes(true)},
        {CKA_PRIVATE, boolBytes(isPrivate)},
        {CKA_MODIFIABLE, boolBytes(false)},
        {CKA_COPYABLE, boolBytes(false)},
        {CKA_DESTROYABLE, boolBytes(false)},
        {CKA_LABEL, textBytes(key.label)},
        {CKA_ID, key.objectID},
        {CKA_KEY_TYPE, ulongBytes(CKK_RSA)},
        {CKA_SUBJECT, fields.subject},
        {CKA_LOCAL, boolBytes(false)},
        {CKA_DERIVE, boolBytes(false)},
        {CKA_MODULUS, fields.modulus},
        {CKA_PUBLIC_EXPONENT, fields.exponent},
        {CKA_MODULUS_BITS, ulongBytes(static_cast<CK_ULONG>(key.keySizeBits))},
    };
    // The public half mirrors the private one: a key that can sign gets a public object that
    // verifies, and one that can decrypt gets one that encrypts.
    if (isPrivate) {
        object.attributes.insert({
            {CKA_SIGN, boolBytes(key.canSign)},
            {CKA_SIGN_RECOVER, boolBytes(false)},
            {CKA_DECRYPT, boolBytes(key.canDecrypt)},
            {CKA_UNWRAP, boolBytes(false)},
            {CKA_SENSITIVE, boolBytes(true)},
            {CKA_EXTRACTABLE, boolBytes(false)},
            {CKA_ALWAYS_SENSITIVE, boolBytes(true)},
            {CKA_NEVER_EXTRACTABLE, boolBytes(true)},
            {CKA_ALWAYS_AUTHENTICATE, boolBytes(false)},
        });
    } else {
        object.attributes.insert({
            {CKA_VERIFY, boolBytes(key.canSign)},
            {CKA_ENCRYPT, boolBytes(key.canDecrypt)},
            {CKA_WRAP, boolBytes(false)},
            {CKA_VERIFY_RECOVER, boolBytes(false)},
        });
    }
    return object;
}

}  // namespace

std::vector<Object> objectsOf(const token::Token& token) {
    std::vector<Object> objects;
    const auto& items = token.keychainItems();
    // With items certificate, key, certificate, the first pass adds three objects and skips the
    // key, and the second adds one, four in all. A key that does not follow a certificate is met
    // here as an item of its own and throws.
    for (std::size_t index = 0; index < items.size(); ++index) {
        const auto* certificate = std::get_if<token::CertificateItem>(&items[index]);
        // The driver lists each key right after its certificate.
        if (!certificate) throw TokenError(TokenErrorCode::corruptedData);
        const CertificateFields fields(certificate->der);
        const auto* key = index + 1 < items.size() ? std::get_if<token::KeyItem>(&items[index + 1]) : nullptr;
        // Applications find a certificate's key by equal CKA_ID, so a certificate with a key carries the
        // key's identifier.
        objects.push_back(
            certificateObject(*certificate, fields, key ? key->objectID : certificate->objectID));
        if (!key) continue;
        objects.push_back(keyObject(CKO_PRIVATE_KEY, *key, fields));
        objects.push_back(keyObject(CKO_PUBLIC_KEY, *key, fields));
        ++index;
    }
    return objects;
}

// A null value means the object lacks the attribute. A null pValue only asks for the length and
// succeeds. For a 256-byte modulus and a 128-byte buffer, fillOut first stores 256 as the length,
// which is then overwritten below.
CK_RV fillAttribute(CK_ATTRIBUTE& attribute, const Bytes* value) {
    if (!value) {
        attribute.ulValueLen = CK_UNAVAILABLE_INFORMATION;
        return CKR_ATTRIBUTE_TYPE_INVALID;
    }
    const CK_RV rv = fillOut(std::span<const CK_BYTE>(*value), static_cast<CK_BYTE*>(attribute.pValue),
                             &attribute.ulValueLen);
    // Unlike the other calls, an attribute too large for its buffer tells no length.
    if (rv == CKR_BUFFER_TOO_SMALL) attribute.ulValueLen = CK_UNAVAILABLE_INFORMATION;
    return rv;
}

}  // namespace lumid::pkcs11
