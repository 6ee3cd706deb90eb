/*
 * Reads UTF-8 one scalar at a time, and builds a validity check and a repair pass on that single
 * decoder. Both walk the text from its start, advancing by the length the decoder reports, which
 * is at least one byte, so they terminate on any input. Ill-formed input is reported through the
 * returned value and length, not as an error.
 */
#include "UTF8.hpp"

#include "lumid/card/UTF8.hpp"

namespace lumid::smartbox::utf8 {

namespace {
bool isContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}
}  // namespace

// The position must be below the text's size, since the lead byte is read without a check.
Scalar decode(std::string_view text, std::size_t position) noexcept {
    const auto lead = static_cast<unsigned char>(text[position]);
    if (lead < 0x80) return {lead, 1};

    std::size_t length = 0;
    char32_t value = 0;
    // Smallest value that needs this many bytes. It exposes overlong forms: C0 80 decodes to 0,
    // below 0x80, and is refused.
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
        minimum = 0x10000;
    } else {
        return {replacementCharacter, 1};
    }
    if (text.size() - position < length) return {replacementCharacter, 1};
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[position + i]);
        if (!isContinuation(byte)) return {replacementCharacter, 1};
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        value = (value << 6) | (byte & 0x3F);
    }
    const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
    if (value < minimum || value > 0x10FFFF || surrogate) return {replacementCharacter, 1};
    return {value, length};
}

void append(std::string& out, char32_t scalar) {
    card::appendUTF8(out, scalar);
}

bool isValid(std::string_view text, bool (*accepted)(char32_t) noexcept) noexcept {
    for (std::size_t position = 0; position < text.size();) {
        const Scalar scalar = decode(text, position);
        // U+FFFD written out takes three bytes; a one-byte U+FFFD stands for an ill-formed byte.
        if (scalar.value == replacementCharacter && scalar.length == 1) return false;
        if (accepted != nullptr && !accepted(scalar.value)) return false;
        position += scalar.length;
    }
    return true;
}

// Each refused byte becomes its own three-byte U+FFFD, so a truncated E2 82 yields two of them and
// the result can outgrow the reserved size.
std::string sanitized(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t position = 0; position < text.size();) {
        const Scalar scalar = decode(text, position);
        append(out, scalar.value);
        position += scalar.length;
    }
    return out;
}

}  // namespace lumid::smartbox::utf8
