#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumid::card {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Parses hexadecimal text such as "00 A4 04 00"; spaces are ignored. Throws std::invalid_argument.
Bytes bytesFromHex(std::string_view hex);

// Upper-case hexadecimal, optionally with a space between bytes.
std::string toHex(ByteView bytes, bool spaced = false);

}  // namespace lumid::card
