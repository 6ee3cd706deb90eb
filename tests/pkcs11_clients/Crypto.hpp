#pragma once

#include <filesystem>
#include <string>

#include <openssl/types.h>

#include "lumid/base/Bytes.hpp"
#include "lumid/card/CardCertificate.hpp"

// What the client tests check with OpenSSL itself, apart from the module: certificates, digests,
// signatures and encryption with a certificate's public key, and the TLS server's own credentials.
// OpenSSL failures throw std::runtime_error.
namespace lumid::e2e {

openssl::X509Ptr readCertificatePEM(const std::filesystem::path& file);
// Nothing when `der` is not exactly one certificate.
openssl::X509Ptr certificateFromDER(ByteView der);
// Nothing when `pem` holds no certificate.
openssl::X509Ptr certificateFromPEM(const std::string& pem);
Bytes derOf(X509* certificate);

std::string commonName(X509* certificate);
// The subject as OpenSSL's command line tools print it ("C = RS, CN = ...", bytes above 0x7F as \XX).
std::string onelineSubject(X509* certificate);

Bytes randomBytes(std::size_t size);
// A random 256-byte block with a leading zero byte, so below any 2048-bit modulus: raw RSA's input.
Bytes randomRSABlock();

// `digest` is OpenSSL's name of the hash ("SHA256").
Bytes digestOf(const std::string& digest, ByteView message);
// The DER DigestInfo (RFC 8017, 9.2) around `hash`, made by OpenSSL's ASN.1 encoder.
Bytes digestInfoOf(const std::string& digest, ByteView hash);

// How a signature is checked: with the padding (OpenSSL's RSA_*_PADDING) and digest it was made with.
struct SignatureCheck {
    // EMSA-PKCS1-v1_5 over a hash made with `digest` (OpenSSL's name, such as "SHA256").
    static SignatureCheck pkcs1(std::string digest);
    // EMSA-PSS over a hash made with `digest`; MGF1 with `mgfDigest`, or with `digest` when empty.
    static SignatureCheck pss(std::string digest, int saltLength, std::string mgfDigest = {});
    // Raw RSA: the recovered block itself must equal what was signed.
    static SignatureCheck raw();

    int padding = 0;
    std::string digest;
    std::string mgfDigest;
    int saltLength = 0;
};

// True when `signature` is the certificate key's signature of `signedData` (a hash, or a raw block).
bool verifies(X509* certificate, ByteView signature, ByteView signedData,
              const SignatureCheck& how);

// `data` encrypted with the certificate's public key and OpenSSL's RSA_*_PADDING `padding`.
Bytes encryptFor(X509* certificate, ByteView data, int padding);

// A fresh P-256 key and a self-signed certificate for 127.0.0.1, valid for a day, as PEM files.
void writeServerCredentials(const std::filesystem::path& certificateFile,
                            const std::filesystem::path& keyFile);

}  // namespace lumid::e2e
