/*
 * Builds the PKCS #1 v1.5 block that signs a SHA-256 digest, exactly as long as the key. A key too
 * short for it throws before anything is hashed.
 */
#include "lumid/smartbox/RSAPadding.hpp"

#include <array>

#include "Digest.hpp"

namespace lumid::smartbox::RSAPadding {

namespace {
// DER of the DigestInfo prefix for SHA-256 (RFC 8017, 9.2, note 1).
constexpr std::array<std::uint8_t, 19> sha256DigestInfoPrefix{0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60,
                                                              0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
                                                              0x01, 0x05, 0x00, 0x04, 0x20};
// 19 + 32 = 51 bytes, so the smallest key accepted has 62.
constexpr std::size_t digestInfoSize = sha256DigestInfoPrefix.size() + 32;
// 00 01, at least eight FF, 00.
constexpr std::size_t minimumPadding = 11;
}  // namespace

card::Bytes pkcs1SHA256(card::ByteView message, std::size_t keyBytes) {
    if (keyBytes < digestInfoSize + minimumPadding) throw KeyTooSmall();
    const auto digest = sha256(message);

    card::Bytes block;
    block.reserve(keyBytes);
    block.push_back(0x00);
    block.push_back(0x01);
    // The new size includes the two bytes already written: a 256-byte key gives 204, so 202 FF
    // bytes.
    block.resize(keyBytes - digestInfoSize - 1, 0xFF);
    block.push_back(0x00);
    for (const auto byte : sha256DigestInfoPrefix) block.push_back(byte);
    for (const auto byte : digest) block.push_back(byte);
    return block;
}

}  // namespace lumid::smartbox::RSAPadding
