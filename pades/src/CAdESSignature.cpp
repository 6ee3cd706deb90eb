/*
 * Assembles a detached CMS signature whose private-key step happens outside OpenSSL. OpenSSL holds
 * the SignedData and its signer info; this code encodes and hashes the signed attributes itself,
 * has the DigestSigner sign that hash and stores the result in the signer info. The signed
 * attributes must be complete before they are hashed, and the timestamp can be asked for only once
 * the signature value exists. The finished DER is parsed and verified before it is returned.
 */
#include "lumid/pades/CAdESSignature.hpp"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "CAdESEncoding.hpp"
#include "lumid/base/OpenSSL.hpp"
#include "lumid/base/SHA256.hpp"

namespace lumid::pades {

namespace {

// OpenSSL failed where only memory or a broken library makes it fail.
void require(bool ok, const char* step) {
    if (ok) return;
    ERR_clear_error();
    throw std::runtime_error(std::string("CMS: ") + step);
}

openssl::X509Ptr certificateFromDER(ByteView der) {
    const unsigned char* cursor = der.data();
    openssl::X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    // d2i_X509 moves the cursor past what it parsed, so a cursor short of the end means extra
    // bytes after the certificate, which are refused too.
    if (!certificate || cursor != der.data() + der.size()) {
        ERR_clear_error();
        throw std::invalid_argument("a certificate for the signature is not one DER X.509 certificate");
    }
    return certificate;
}

// The length octets of a DER element.
Bytes derLength(std::size_t length) {
    // Below 128 the length is its own single octet. Otherwise the octets follow, highest first,
    // after a count marked with 0x80: 300 is 0x012C, the loop puts 2C and then 01 in front of it,
    // and the result is 82 01 2C.
    if (length < 0x80) return {static_cast<std::uint8_t>(length)};
    Bytes octets;
    for (; length > 0; length >>= 8) octets.insert(octets.begin(), static_cast<std::uint8_t>(length));
    octets.insert(octets.begin(), static_cast<std::uint8_t>(0x80 | octets.size()));
    return octets;
}

// What the signature covers (RFC 5652, 5.4): the signed attributes as a DER SET OF, whose elements
// stand in the order of their encodings.
Bytes signedAttributesDER(CMS_SignerInfo* signerInfo) {
    std::vector<Bytes> attributes;
    for (int i = 0; i < CMS_signed_get_attr_count(signerInfo); ++i) {
        attributes.push_back(derOf(CMS_signed_get_attr(signerInfo, i), i2d_X509_ATTRIBUTE));
    }
    // A verifier hashes the attributes in this order, so hashing them in the order they were added
    // could give a signature that does not verify.
    std::sort(attributes.begin(), attributes.end());
    std::size_t contentLength = 0;
    for (const auto& attribute : attributes) contentLength += attribute.size();
    // 0x31 is the SET tag. Inside the SignerInfo the same attributes stand under the implicit tag
    // [0], so its bytes cannot be hashed as they are.
    Bytes set{0x31};
    const Bytes length = derLength(contentLength);
    set.insert(set.end(), length.begin(), length.end());
    for (const auto& attribute : attributes) set.insert(set.end(), attribute.begin(), attribute.end());
    return set;
}

void addSignedAttributes(CMS_SignerInfo* signerInfo, ByteView documentDigest) {
    require(CMS_signed_add1_attr_by_NID(signerInfo, NID_pkcs9_contentType, V_ASN1_OBJECT,
                                        OBJ_nid2obj(NID_pkcs7_data), -1) == 1,
            "contentType");
    require(CMS_signed_add1_attr_by_NID(signerInfo, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING,
                                        documentDigest.data(), static_cast<int>(documentDigest.size())) == 1,
            "messageDigest");
}

// A card fault (a wrong key, a garbled answer) must not end up in a document: the encoded signature is
// read back and checked with the certificate's key.
void verifyEncoded(ByteView der, X509* signer) {
    const unsigned char* cursor = der.data();
    const openssl::CMSPtr parsed(d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(der.size())));
    const auto* signerInfos = parsed ? CMS_get0_SignerInfos(parsed.get()) : nullptr;
    bool valid = signerInfos && sk_CMS_SignerInfo_num(signerInfos) == 1;
    if (valid) {
        CMS_SignerInfo* signerInfo = sk_CMS_SignerInfo_value(signerInfos, 0);
        // The signature is checked against the certificate passed in, not one looked up in the
        // message. OpenSSL encodes the attributes anew for this, so a mistake in
        // signedAttributesDER would fail here as well.
        CMS_SignerInfo_set1_signer_cert(signerInfo, signer);
        valid = CMS_SignerInfo_verify(signerInfo) == 1;
    }
    if (!valid) {
        ERR_clear_error();
        throw std::runtime_error("Kartica je vratila neispravan potpis.");
    }
}

}  // namespace

Bytes makeCAdESSignature(ByteView documentDigest, const SignerCertificates& certificates, DigestSigner& key,
                         TimestampSource* timestamps) {
    // The digest goes into messageDigest unchanged, and verifyEncoded checks the signature over
    // the attributes, not this value against a document, so its length is checked here.
    if (documentDigest.size() != 32) throw std::invalid_argument("the document digest is not SHA-256");
    const auto signer = certificateFromDER(certificates.signer);

    const openssl::CMSPtr cms(
        CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_PARTIAL | CMS_DETACHED | CMS_BINARY));
    require(cms != nullptr, "SignedData");
    // OpenSSL wants a key that matches the certificate; the certificate's own public key is one, and
    // the card does the signing below.
    CMS_SignerInfo* signerInfo = CMS_add1_signer(cms.get(), signer.get(), X509_get0_pubkey(signer.get()),
                                                 EVP_sha256(), CMS_PARTIAL | CMS_NOSMIMECAP | CMS_CADES);
    require(signerInfo != nullptr, "SignerInfo");
    addSignedAttributes(signerInfo, documentDigest);

    // The key signs the hash of the attributes, not documentDigest, which is covered through the
    // messageDigest attribute. No signed attribute may be added or changed after this.
    const auto toSign = sha256(signedAttributesDER(signerInfo));
    const Bytes signature = key.signSHA256(toSign);
    require(ASN1_STRING_set(CMS_SignerInfo_get0_signature(signerInfo), signature.data(),
                            static_cast<int>(signature.size())) == 1,
            "signature value");

    // CMS_add1_signer has already put the signer's certificate in. The search ends before the
    // current element, so any other result is an earlier equal one: in A, B, A the third finds the
    // first and is skipped.
    for (auto chainCertificate = certificates.chain.begin(); chainCertificate != certificates.chain.end();
         ++chainCertificate) {
        // OpenSSL refuses a certificate the SignedData already holds.
        if (*chainCertificate == certificates.signer ||
            std::find(certificates.chain.begin(), chainCertificate, *chainCertificate) != chainCertificate) {
            continue;
        }
        require(CMS_add1_cert(cms.get(), certificateFromDER(*chainCertificate).get()) == 1, "certificate");
    }

    if (timestamps) {
        const Bytes token = timestamps->timestampToken(signature);
        // V_ASN1_SEQUENCE takes the token's whole DER, its tag and length included. Being
        // unsigned, the attribute leaves the signed hash as it was.
        require(CMS_unsigned_add1_attr_by_NID(signerInfo, NID_id_smime_aa_timeStampToken, V_ASN1_SEQUENCE,
                                              token.data(), static_cast<int>(token.size())) == 1,
                "signature-time-stamp");
    }

    const Bytes der = derOf(cms.get(), i2d_CMS_ContentInfo);
    verifyEncoded(der, signer.get());
    return der;
}

}  // namespace lumid::pades
