/*
 * Computes SHA-256 in one OpenSSL call and throws if that fails or the size written is not 32
 * bytes.
 */
#include "Digest.hpp"

#include <stdexcept>

#include <openssl/evp.h>

namespace lumid::smartbox {

SHA256Digest sha256(card::ByteView data) {
    SHA256Digest digest{};
    unsigned int size = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1 ||
        size != digest.size()) {
        throw std::runtime_error("SHA-256 failed");
    }
    return digest;
}

}  // namespace lumid::smartbox
