/*
 * Turns UTF-8 text and time points into the string forms written in PDF dictionaries. Plain ASCII
 * stays readable between parentheses. Other text is decoded one code point at a time, encoded as
 * UTF-16 and written in hexadecimal. Malformed input does not fail: it yields replacement
 * characters and decoding goes on.
 */
#include "PDFText.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <ctime>

#include "lumid/base/Bytes.hpp"

namespace lumid::pades {

namespace {

constexpr char32_t replacementCharacter = 0xFFFD;

// The code point at `at`, moving past it; a malformed sequence gives U+FFFD for its first byte.
char32_t nextCodePoint(std::string_view utf8, std::size_t& at) {
    // `at` moves past the lead byte only; the other bytes are consumed at the end, once the
    // sequence has proved valid. After a failure the next call therefore starts at the byte after
    // the lead.
    const auto lead = static_cast<unsigned char>(utf8[at++]);
    if (lead < 0x80) return lead;
    // Length 0 marks a continuation byte, 0x80 to 0xBF, with no lead before it.
    const int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || at + static_cast<std::size_t>(length - 1) > utf8.size()) return replacementCharacter;
    // The mask keeps the lead's payload bits. For C5 A1, length 2 gives the mask 1F and the value
    // 5; the next byte adds 21, which makes U+0161.
    char32_t codePoint = lead & (0x7F >> length);
    for (int i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(utf8[at + static_cast<std::size_t>(i - 1)]);
        if ((next & 0xC0) != 0x80) return replacementCharacter;
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    // Indexed by length: the smallest code point that needs that many bytes. C0 80 decodes to 0,
    // below 0x80, and is refused as overlong; surrogates and values past U+10FFFF are refused too.
    constexpr char32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (codePoint < shortest[length] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
        return replacementCharacter;
    }
    at += static_cast<std::size_t>(length - 1);
    return codePoint;
}

void appendUTF16(Bytes& out, char32_t codePoint) {
    const auto unit = [&](char32_t value) {
        out.push_back(static_cast<std::uint8_t>(value >> 8));
        out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    };
    if (codePoint < 0x10000) {
        unit(codePoint);
    } else {
        // A code point past U+FFFF takes a surrogate pair: U+1F600 less 0x10000 is F600, which
        // gives D83D and DE00.
        unit(0xD800 + ((codePoint - 0x10000) >> 10));
        unit(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
    }
}

}  // namespace

std::string pdfTextString(std::string_view utf8) {
    // A single control character, such as a line break, sends the whole text to the hexadecimal
    // form. Empty text counts as printable and gives "()".
    const bool printableASCII = std::ranges::all_of(utf8, [](char c) { return c >= 0x20 && c <= 0x7E; });
    if (!printableASCII) {
        Bytes utf16{0xFE, 0xFF};
        for (std::size_t at = 0; at < utf8.size();) appendUTF16(utf16, nextCodePoint(utf8, at));
        return "<" + toHex(utf16) + ">";
    }
    std::string literal = "(";
    for (const char c : utf8) {
        // An unescaped parenthesis could end the string early or leave it open, and a bare
        // backslash would start an escape.
        if (c == '(' || c == ')' || c == '\\') literal += '\\';
        literal += c;
    }
    return literal + ")";
}

std::string pdfDate(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    localtime_r(&seconds, &local);
    // tm_gmtoff is in seconds east of UTC. The sign is printed apart, so the division works on the
    // absolute value: -12600 gives 210 minutes and "-03'30'".
    const long offsetMinutes = std::labs(local.tm_gmtoff) / 60;
    char text[96];
    std::snprintf(text, sizeof text, "(D:%04d%02d%02d%02d%02d%02d%c%02ld'%02ld')", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  local.tm_gmtoff < 0 ? '-' : '+', offsetMinutes / 60, offsetMinutes % 60);
    return text;
}

}  // namespace lumid::pades
