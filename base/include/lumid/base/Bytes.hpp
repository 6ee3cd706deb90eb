#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumid {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Parses hexadecimal text such as "00 A4 04 00" or "00:a4"; spaces, colons, tabs and line breaks are
// skipped wherever they stand. Throws std::invalid_argument on any other character or an odd digit count.
Bytes bytesFromHex(std::string_view hex);

// Upper-case hexadecimal, optionally with a space between bytes.
std::string toHex(ByteView bytes, bool spaced = false);

}  // namespace lumid
