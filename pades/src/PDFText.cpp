#include "PDFText.hpp"

#include <qpdf/QUtil.hh>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <ctime>

namespace lumid::pades {

std::string pdfTextString(std::string_view utf8) {
    const bool printableASCII = std::ranges::all_of(utf8, [](char c) { return c >= 0x20 && c <= 0x7E; });
    if (!printableASCII) return "<" + QUtil::hex_encode(QUtil::utf8_to_utf16(std::string(utf8))) + ">";
    std::string literal = "(";
    for (const char c : utf8) {
        if (c == '(' || c == ')' || c == '\\') literal += '\\';
        literal += c;
    }
    return literal + ")";
}

std::string pdfDate(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    localtime_r(&seconds, &local);
    const long offsetMinutes = std::labs(local.tm_gmtoff) / 60;
    char text[96];
    std::snprintf(text, sizeof text, "(D:%04d%02d%02d%02d%02d%02d%c%02ld'%02ld')", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  local.tm_gmtoff < 0 ? '-' : '+', offsetMinutes / 60, offsetMinutes % 60);
    return text;
}

}  // namespace lumid::pades
