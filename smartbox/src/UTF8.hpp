#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumid::smartbox::utf8 {

constexpr char32_t replacementCharacter = 0xFFFD;

// One Unicode scalar read from UTF-8 text. An ill-formed sequence (stray continuation byte, overlong
// form, surrogate, value above U+10FFFF, truncated sequence) yields U+FFFD for its first byte only,
// so decoding always advances and never reads past the end.
struct Scalar {
    char32_t value;
    std::size_t length;
};

Scalar decode(std::string_view text, std::size_t position) noexcept;

void append(std::string& out, char32_t scalar);

// Whether the text is well-formed UTF-8 and, when `accepted` is given, every scalar in it passes.
bool isValid(std::string_view text, bool (*accepted)(char32_t) noexcept = nullptr) noexcept;

// The text with every ill-formed sequence replaced by U+FFFD.
std::string sanitized(std::string_view text);

}  // namespace lumid::smartbox::utf8
