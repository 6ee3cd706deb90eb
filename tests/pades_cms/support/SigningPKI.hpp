#pragma once

#include <filesystem>

#include "lumid/base/OpenSSL.hpp"
#include "lumid/pades/CAdESSignature.hpp"

namespace lumid::testpki {

// A root CA, an intermediate CA and a signer under it (key usage non-repudiation, as the card's Sign
// certificate), made with the openssl program in `directory`: root.pem, intermediate.pem, signer.pem,
// signer.key and cas.pem (root and intermediate, for -CAfile).
struct SigningPKI {
    explicit SigningPKI(const std::filesystem::path& where);

    std::filesystem::path directory;
    Bytes rootDER;
    Bytes intermediateDER;
    Bytes signerDER;

    // The signer and the chain above it.
    pades::SignerCertificates certificates() const { return {signerDER, {intermediateDER, rootDER}}; }
    std::filesystem::path caFile() const { return directory / "cas.pem"; }
    std::filesystem::path signerKey() const { return directory / "signer.key"; }
};

// RSA PKCS#1 v1.5 with a key from a PEM file, as the card signs.
class SoftwareDigestSigner final : public pades::DigestSigner {
public:
    explicit SoftwareDigestSigner(const std::filesystem::path& keyPEM);
    Bytes signSHA256(ByteView digest) override;

private:
    openssl::EVPKeyPtr key_;
};

}  // namespace lumid::testpki
