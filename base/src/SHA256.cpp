/*
 * Computes SHA-256 through OpenSSL's EVP interface, in one call for data at hand or as a stream
 * for data in pieces. The stream's constructor starts the digest, updates feed it in order, and
 * finishing closes it, with no way to start it again.
 */
#include "lumid/base/SHA256.hpp"

#include <stdexcept>

#include <openssl/evp.h>

namespace lumid {

SHA256Digest sha256(ByteView data) {
    SHA256Digest digest{};
    unsigned int size = 0;
    // The reported length must be exactly 32 bytes too, so a partly filled digest is never
    // returned.
    if (EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1 ||
        size != digest.size()) {
        throw std::runtime_error("SHA-256 failed");
    }
    return digest;
}

SHA256Stream::SHA256Stream() : context_(EVP_MD_CTX_new()) {
    if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
}

void SHA256Stream::update(ByteView data) {
    if (EVP_DigestUpdate(context_.get(), data.data(), data.size()) != 1) throw std::runtime_error("SHA-256 failed");
}

SHA256Digest SHA256Stream::finish() {
    SHA256Digest digest{};
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context_.get(), digest.data(), &size) != 1 || size != digest.size()) {
        throw std::runtime_error("SHA-256 failed");
    }
    return digest;
}

}  // namespace lumid
