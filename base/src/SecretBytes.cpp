/*
 * Wipes memory for the allocator template, whose header thus needs no OpenSSL include.
 */
#include "lumid/base/SecretBytes.hpp"

#include <openssl/crypto.h>

namespace lumid::detail {

void wipe(void* data, std::size_t size) noexcept {
    OPENSSL_cleanse(data, size);
}

}  // namespace lumid::detail
