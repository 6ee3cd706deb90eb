#pragma once

#include <array>
#include <cstdint>

#include "lumid/card/Bytes.hpp"

namespace lumid::smartbox {

using SHA256Digest = std::array<std::uint8_t, 32>;

// Throws std::runtime_error only when OpenSSL itself fails.
SHA256Digest sha256(card::ByteView data);

}  // namespace lumid::smartbox
