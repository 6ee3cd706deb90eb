/*
 * Converts between bytes and hexadecimal text in both directions, keeping no state between calls.
 */
#include "lumid/base/Bytes.hpp"

#include <stdexcept>

namespace lumid {

namespace {
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

Bytes bytesFromHex(std::string_view hex) {
    Bytes out;
    // Holds the first digit of a pair, or -1 while none waits. Separators leave it alone, so they
    // may even split a pair: "A 4" still gives 0xA4, from 10 * 16 + 4 = 164.
    int high = -1;
    for (const char c : hex) {
        if (c == ' ' || c == ':' || c == '\n' || c == '\t') continue;
        const int digit = hexDigit(c);
        if (digit < 0) throw std::invalid_argument("not a hexadecimal digit: " + std::string(1, c));
        if (high < 0) {
            high = digit;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + digit));
            high = -1;
        }
    }
    // A digit still waiting here has no partner. Empty text passes and gives no bytes.
    if (high >= 0) throw std::invalid_argument("odd number of hexadecimal digits");
    return out;
}

std::string toHex(ByteView bytes, bool spaced) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    // Three characters per byte cover the spaced form.
    out.reserve(bytes.size() * 3);
    for (const auto b : bytes) {
        if (spaced && !out.empty()) out.push_back(' ');
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return out;
}

}  // namespace lumid
