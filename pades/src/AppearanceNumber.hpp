#pragma once

#include <array>
#include <charconv>
#include <string>

namespace lumid::pades {

// A real number as PDF content needs it: a decimal point whatever the locale (the desktop app sets the
// user's), no exponent, at most three decimals and no trailing zeros.
inline std::string pdfNumber(double value) {
    std::array<char, 64> text{};
    const auto end = std::to_chars(text.begin(), text.end(), value, std::chars_format::fixed, 3).ptr;
    std::string number(text.begin(), end);
    while (number.back() == '0') number.pop_back();
    if (number.back() == '.') number.pop_back();
    return number == "-0" ? "0" : number;
}

}  // namespace lumid::pades
