/*
 * Wraps the OpenSSL operations with which the tests judge what the PKCS#11 clients produce:
 * reading certificates, hashing, checking RSA signatures and encrypting for a card's key. It also
 * makes a self-signed server certificate. Failed operations throw through check, while a
 * certificate that does not parse from memory, or a signature that does not match, is an ordinary
 * result: null or false. Verification and encryption both start from keyContext. Functions that
 * can fail without throwing empty OpenSSL's error queue, so a later call does not meet old errors.
 */
#include "Crypto.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>
#include <utility>

#include "lumid/base/OpenSSL.hpp"

namespace lumid::e2e {
namespace {

// The queue is emptied before the throw because OpenSSL keeps errors per thread, where they would
// outlast this failure.
void check(bool ok, const std::string& what) {
    if (!ok) {
        ERR_clear_error();
        throw std::runtime_error("OpenSSL: " + what);
    }
}

const EVP_MD* messageDigest(const std::string& name) {
    const EVP_MD* digest = EVP_get_digestbyname(name.c_str());
    check(digest != nullptr, "unknown digest " + name);
    return digest;
}

std::string memoryText(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // The data still belongs to the BIO, so it is copied before the caller frees that.
    return std::string(data, static_cast<std::size_t>(size));
}

// A context for one operation with the certificate's public key and the given padding.
openssl::EVPKeyContextPtr keyContext(X509* certificate, int (*init)(EVP_PKEY_CTX*), int padding) {
    openssl::EVPKeyContextPtr context(EVP_PKEY_CTX_new(X509_get0_pubkey(certificate), nullptr));
    // The operation has to be initialised before its padding can be set; OpenSSL refuses the
    // setting otherwise.
    check(context && init(context.get()) == 1, "key context");
    check(EVP_PKEY_CTX_set_rsa_padding(context.get(), padding) == 1, "padding");
    return context;
}

}  // namespace

// Throws when the file is missing or holds no certificate, unlike certificateFromPEM, which
// returns null for text without one.
openssl::X509Ptr readCertificatePEM(const std::filesystem::path& file) {
    const openssl::BIOPtr bio(BIO_new_file(file.c_str(), "r"));
    check(bio != nullptr, "cannot open " + file.string());
    openssl::X509Ptr certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    check(certificate != nullptr, "no certificate in " + file.string());
    return certificate;
}

openssl::X509Ptr certificateFromDER(ByteView der) {
    const unsigned char* cursor = der.data();
    openssl::X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    // The cursor stops after the parsed certificate, so bytes left over make the result null.
    // Failed parsing gives null as well, also for empty input, where the cursor already stands at
    // the end.
    if (cursor != der.data() + der.size()) certificate.reset();
    ERR_clear_error();
    return certificate;
}

openssl::X509Ptr certificateFromPEM(const std::string& pem) {
    // The BIO reads straight from `pem` without copying it, which is fine because both are used
    // within this call alone. Just the first certificate in the text is read.
    const openssl::BIOPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    check(bio != nullptr, "memory BIO");
    openssl::X509Ptr certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    ERR_clear_error();
    return certificate;
}

Bytes derOf(X509* certificate) {
    // The first call merely measures. The second writes and moves the pointer it is given past the
    // end, hence the separate `cursor`.
    const int size = i2d_X509(certificate, nullptr);
    check(size > 0, "certificate encoding");
    Bytes der(static_cast<std::size_t>(size));
    unsigned char* cursor = der.data();
    i2d_X509(certificate, &cursor);
    return der;
}

std::string commonName(X509* certificate) {
    const X509_NAME* subject = X509_get_subject_name(certificate);
    // Takes the first common name if the subject has several.
    const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    check(index >= 0, "certificate without a common name");
    unsigned char* text = nullptr;
    const int size =
        ASN1_STRING_to_UTF8(&text, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
    // OpenSSL allocated the text, so it is owned before the check, which may throw. On failure the
    // size is negative and the pointer still null.
    const openssl::BufferPtr owned(text);
    check(size >= 0, "common name");
    return std::string(reinterpret_cast<const char*>(owned.get()), static_cast<std::size_t>(size));
}

std::string onelineSubject(X509* certificate) {
    const openssl::BIOPtr bio(BIO_new(BIO_s_mem()));
    check(bio && X509_NAME_print_ex(bio.get(), X509_get_subject_name(certificate), 0, XN_FLAG_ONELINE) >= 0,
          "subject");
    return memoryText(bio.get());
}

Bytes randomBytes(std::size_t size) {
    Bytes bytes(size);
    check(RAND_bytes(bytes.data(), static_cast<int>(size)) == 1, "random bytes");
    return bytes;
}

Bytes randomRSABlock() {
    Bytes block = randomBytes(256);
    // A modulus of 2048 bits has its highest bit set, so a 256-byte block that starts with zero is
    // a smaller number. RSA without padding refuses input that is not below the modulus.
    block.front() = 0;
    return block;
}

Bytes digestOf(const std::string& digest, ByteView message) {
    // The buffer has room for the longest digest, 64 bytes, and is cut to the real size
    // afterwards; SHA-256 leaves 32.
    Bytes hash(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    check(EVP_Digest(message.data(), message.size(), hash.data(), &size, messageDigest(digest), nullptr) == 1,
          "digest");
    hash.resize(size);
    return hash;
}

// Wraps a finished hash in the structure that PKCS #1 v1.5 signatures contain; `hash` is not
// hashed again. For SHA-256 the result is 51 bytes: 19 that name the algorithm, then the 32 of the
// hash.
Bytes digestInfoOf(const std::string& digest, ByteView hash) {
    const openssl::X509SigPtr info(X509_SIG_new());
    check(info != nullptr, "DigestInfo");
    X509_ALGOR* algorithm = nullptr;
    ASN1_OCTET_STRING* value = nullptr;
    X509_SIG_getm(info.get(), &algorithm, &value);
    // The algorithm's parameters are an explicit NULL, not absent, because signature checks
    // compare this encoding byte for byte.
    check(X509_ALGOR_set0(algorithm, OBJ_nid2obj(EVP_MD_get_type(messageDigest(digest))), V_ASN1_NULL,
                          nullptr) == 1 &&
              ASN1_OCTET_STRING_set(value, hash.data(), static_cast<int>(hash.size())) == 1,
          "DigestInfo");
    unsigned char* der = nullptr;
    // With a null output pointer OpenSSL allocates the buffer itself, so it is freed through
    // `owned`.
    const int size = i2d_X509_SIG(info.get(), &der);
    const openssl::BufferPtr owned(der);
    check(size > 0, "DigestInfo encoding");
    return Bytes(owned.get(), owned.get() + size);
}

SignatureCheck SignatureCheck::pkcs1(std::string digest) {
    return {RSA_PKCS1_PADDING, std::move(digest), {}, 0};
}

// An empty mgfDigest means that MGF1 uses the signature's own digest; verifies makes that
// substitution.
SignatureCheck SignatureCheck::pss(std::string digest, int saltLength, std::string mgfDigest) {
    return {RSA_PKCS1_PSS_PADDING, std::move(digest), std::move(mgfDigest), saltLength};
}

// No digest is set, so the data given to verifies is the whole block as signed, as long as the
// modulus.
SignatureCheck SignatureCheck::raw() {
    return {RSA_NO_PADDING, {}, {}, 0};
}

// EVP_PKEY_verify does not hash, so when `how` names a digest, `signedData` has to be the hash and
// not the message. A wrong signature returns false, while an unknown digest or a refused parameter
// throws.
bool verifies(X509* certificate, ByteView signature, ByteView signedData,
              const SignatureCheck& how) {
    const auto context = keyContext(certificate, EVP_PKEY_verify_init, how.padding);
    // With PKCS #1 v1.5 padding, a digest makes OpenSSL expect a DigestInfo around the hash.
    // Without one the signed bytes are compared as they are.
    if (!how.digest.empty()) {
        check(EVP_PKEY_CTX_set_signature_md(context.get(), messageDigest(how.digest)) == 1, "digest");
    }
    if (how.padding == RSA_PKCS1_PSS_PADDING) {
        const std::string& mgf = how.mgfDigest.empty() ? how.digest : how.mgfDigest;
        check(EVP_PKEY_CTX_set_rsa_mgf1_md(context.get(), messageDigest(mgf)) == 1 &&
                  EVP_PKEY_CTX_set_rsa_pss_saltlen(context.get(), how.saltLength) == 1,
              "PSS parameters");
    }
    // Both 0, a mismatch, and a negative value, an error such as a wrong length, count as not
    // verified.
    const bool verified = EVP_PKEY_verify(context.get(), signature.data(), signature.size(),
                                          signedData.data(), signedData.size()) == 1;
    ERR_clear_error();
    return verified;
}

Bytes encryptFor(X509* certificate, ByteView data, int padding) {
    const auto context = keyContext(certificate, EVP_PKEY_encrypt_init, padding);
    std::size_t size = 0;
    // The call without an output buffer returns the largest possible size; the second call sets
    // the real one, to which the buffer is cut.
    check(EVP_PKEY_encrypt(context.get(), nullptr, &size, data.data(), data.size()) == 1, "encryption size");
    Bytes encrypted(size);
    check(EVP_PKEY_encrypt(context.get(), encrypted.data(), &size, data.data(), data.size()) == 1,
          "encryption");
    encrypted.resize(size);
    return encrypted;
}

// Writes a new P-256 key and a certificate signed with that same key, valid for a day, for a
// server on the loopback address. Existing files are overwritten.
void writeServerCredentials(const std::filesystem::path& certificateFile,
                            const std::filesystem::path& keyFile) {
    const openssl::EVPKeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    check(key != nullptr, "server key");
    const openssl::X509Ptr certificate(X509_new());
    check(certificate != nullptr, "server certificate");
    X509* x509 = certificate.get();
    X509_NAME* name = X509_get_subject_name(x509);
    // The conditions run in order, and the issuer must come last: it is a copy of the subject, so
    // the common name has to be in place by then. Validity starts a minute in the past, so that
    // the certificate is already valid when first used.
    check(
        X509_set_version(x509, X509_VERSION_3) == 1 &&
            ASN1_INTEGER_set(X509_get_serialNumber(x509), 1) == 1 &&
            X509_gmtime_adj(X509_getm_notBefore(x509), -60) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(x509), 24 * 3600) != nullptr &&
            X509_set_pubkey(x509, key.get()) == 1 &&
            X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0) == 1 &&
            X509_set_issuer_name(x509, name) == 1,
        "server certificate fields");
    X509V3_CTX extensionContext;
    X509V3_set_ctx_nodb(&extensionContext);
    // Subject and issuer are the same certificate because it signs itself.
    X509V3_set_ctx(&extensionContext, x509, x509, nullptr, nullptr, 0);
    // A client that connects by IP address compares it with an address entry here; the common name
    // alone is not enough for many TLS libraries.
    const openssl::X509ExtensionPtr alternativeName(
        X509V3_EXT_conf_nid(nullptr, &extensionContext, NID_subject_alt_name, "IP:127.0.0.1"));
    check(alternativeName && X509_add_ext(x509, alternativeName.get(), -1) == 1, "subject alternative name");
    // Signing comes after the extension is added, because the signature covers the fields and
    // extensions present at this moment.
    check(X509_sign(x509, key.get(), EVP_sha256()) > 0, "server certificate signature");

    const openssl::BIOPtr keyOut(BIO_new_file(keyFile.c_str(), "w"));
    // No cipher is given, so the key is written unencrypted and a server can load it without a
    // passphrase.
    check(keyOut &&
              PEM_write_bio_PrivateKey(keyOut.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "writing " + keyFile.string());
    const openssl::BIOPtr certificateOut(BIO_new_file(certificateFile.c_str(), "w"));
    check(certificateOut && PEM_write_bio_X509(certificateOut.get(), x509) == 1,
          "writing " + certificateFile.string());
}

}  // namespace lumid::e2e
