#pragma once

#include <vector>

#include "lumid/base/Bytes.hpp"

namespace lumid::pades {

// The signer's private key: RSA PKCS#1 v1.5 over a SHA-256 digest (the card; a software key in tests).
class DigestSigner {
public:
    virtual ~DigestSigner() = default;
    // The signature value, as long as the key's modulus.
    virtual Bytes signSHA256(ByteView digest) = 0;
};

// The signer's certificate and the certificates above it, up to the root (DER).
struct SignerCertificates {
    Bytes signer;
    std::vector<Bytes> chain;
};

// Asks a timestamp authority for a token over a signature value.
class TimestampSource {
public:
    virtual ~TimestampSource() = default;
    // The TimeStampToken (DER ContentInfo) over the SHA-256 of `signatureValue`.
    virtual Bytes timestampToken(ByteView signatureValue) = 0;
};

// The detached CAdES SignedData (DER) over `documentDigest` (SHA-256): signed attributes contentType,
// messageDigest and signing-certificate-v2 only, the certificates given, and with `timestamps` the
// token over the signature value as the unsigned attribute signature-time-stamp.
Bytes makeCAdESSignature(ByteView documentDigest, const SignerCertificates& certificates, DigestSigner& key,
                         TimestampSource* timestamps = nullptr);

}  // namespace lumid::pades
