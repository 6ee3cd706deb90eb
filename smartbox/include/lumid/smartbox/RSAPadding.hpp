#pragma once

#include <cstddef>
#include <exception>

#include "lumid/card/Bytes.hpp"

namespace lumid::smartbox::RSAPadding {

// The key is too short for the encoding (fewer than 62 bytes).
class KeyTooSmall final : public std::exception {};

// EMSA-PKCS1-v1_5 with SHA-256 (RFC 8017, 9.2) of `message` for a key of `keyBytes` bytes: the block
// the card's raw RSA operation signs as it is. The message is hashed here; callers pass it unhashed.
card::Bytes pkcs1SHA256(card::ByteView message, std::size_t keyBytes);

}  // namespace lumid::smartbox::RSAPadding
