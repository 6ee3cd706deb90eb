/*
 * Builds a three-level certificate chain with the openssl program and signs digests with a key
 * from a PEM file. Certificates are issued from the root down, because each step reads its
 * issuer's files from the directory; they are then loaded back as DER and the two CAs joined into
 * one bundle. The digest signer depends on no chain, just on the path of a private key.
 */
#include "SigningPKI.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <fstream>
#include <stdexcept>

#include "TestCertificates.hpp"

namespace lumid::testpki {

namespace {

// The subject key identifier is what the signer's "authorityKeyIdentifier = keyid" copies from its
// issuer, the intermediate.
const char* const caExtensions =
    "basicConstraints = critical, CA:TRUE\nkeyUsage = critical, keyCertSign, cRLSign\n"
    "subjectKeyIdentifier = hash\n";

}  // namespace

SigningPKI::SigningPKI(const std::filesystem::path& where) : directory(where) {
    issueCertificate(directory, "root", "/C=RS/O=Lumid Test/CN=Lumid Test Root", caExtensions);
    issueCertificate(directory, "intermediate", "/C=RS/O=Lumid Test/CN=Lumid Test Issuing CA", caExtensions,
                     "root");
    issueCertificate(directory, "signer", "/C=RS/CN=PETAR PETROVIĆ/GN=PETAR/SN=PETROVIĆ",
                     "basicConstraints = CA:FALSE\nkeyUsage = critical, nonRepudiation\n"
                     "authorityKeyIdentifier = keyid\n",
                     "intermediate");
    rootDER = certificateDER(directory / "root.pem");
    intermediateDER = certificateDER(directory / "intermediate.pem");
    signerDER = certificateDER(directory / "signer.pem");
    std::ofstream cas(directory / "cas.pem");
    cas << std::ifstream(directory / "root.pem").rdbuf();
    cas << std::ifstream(directory / "intermediate.pem").rdbuf();
}

SoftwareDigestSigner::SoftwareDigestSigner(const std::filesystem::path& keyPEM) {
    const openssl::BIOPtr file(BIO_new_file(keyPEM.c_str(), "r"));
    // A file that cannot be opened and one without a readable key both leave key_ null and give
    // the same exception.
    key_.reset(file ? PEM_read_bio_PrivateKey(file.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key_) throw std::runtime_error("no private key in " + keyPEM.string());
}

// Takes a finished SHA-256 digest (32 bytes) and does not hash again; naming the hash puts its
// identifier into the PKCS#1 padding. The first EVP_PKEY_sign call, without a buffer, reports the
// size to allocate, 256 bytes for an RSA 2048 key. The second signs and sets the real length.
Bytes SoftwareDigestSigner::signSHA256(ByteView digest) {
    const openssl::EVPKeyContextPtr context(EVP_PKEY_CTX_new(key_.get(), nullptr));
    std::size_t length = 0;
    if (!context || EVP_PKEY_sign_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha256()) != 1 ||
        EVP_PKEY_sign(context.get(), nullptr, &length, digest.data(), digest.size()) != 1) {
        throw std::runtime_error("software signing failed");
    }
    Bytes signature(length);
    if (EVP_PKEY_sign(context.get(), signature.data(), &length, digest.data(), digest.size()) != 1) {
        throw std::runtime_error("software signing failed");
    }
    signature.resize(length);
    return signature;
}

}  // namespace lumid::testpki
