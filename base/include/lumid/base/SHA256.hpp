#pragma once

#include <array>
#include <cstdint>

#include "lumid/base/Bytes.hpp"
#include "lumid/base/OpenSSL.hpp"

namespace lumid {

using SHA256Digest = std::array<std::uint8_t, 32>;

// Throws std::runtime_error only when OpenSSL itself fails.
SHA256Digest sha256(ByteView data);

// SHA-256 over data that arrives in pieces; `finish` once. Throws std::runtime_error only when
// OpenSSL fails.
class SHA256Stream final {
public:
    SHA256Stream();
    void update(ByteView data);
    SHA256Digest finish();

private:
    openssl::MessageDigestContextPtr context_;
};

}  // namespace lumid
