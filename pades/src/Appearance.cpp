/*
 * Turns a signer's name and a time into the form XObject that shows a visible signature. The texts
 * are settled first, because the font subset is cut from their characters and both the layout and
 * the glyph strings use that subset. The font's objects go into the shared NewObjects before the
 * form, which refers to the font by number; the form's own number is returned.
 */
#include "lumid/pades/Appearance.hpp"

#include <array>
#include <cstdio>
#include <ctime>

#include "AppearanceLayout.hpp"
#include "AppearanceNumber.hpp"
#include "FontEmbedding.hpp"
#include "FontSubset.hpp"

namespace lumid::pades {

namespace {

// "18.12.2026. 11:07:49 +01:00" in the machine's time zone.
std::string localTimeText(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    // localtime_r need not look at the time zone again by itself.
    tzset();
    localtime_r(&seconds, &local);
    std::array<char, 64> text{};
    // tm_gmtoff is in seconds. The sign is printed apart from the hours, or half an hour west
    // would lose it, as -30 / 60 is 0. With -12600 the offset is -210 minutes and the text ends in
    // "-03:30".
    const long offsetMinutes = local.tm_gmtoff / 60;
    const long absolute = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    std::snprintf(text.data(), text.size(), "%02d.%02d.%04d. %02d:%02d:%02d %c%02ld:%02ld", local.tm_mday,
                  local.tm_mon + 1, local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
                  offsetMinutes < 0 ? '-' : '+', absolute / 60, absolute % 60);
    return text.data();
}

// Line breaks, tabs and other control characters in a name read as spaces; runs of spaces as one.
std::u32string cleanedName(std::u32string_view name) {
    std::u32string cleaned;
    for (const char32_t c : name) {
        // A space goes in just after a visible character, so leading blanks vanish and a run
        // leaves one. layoutAppearance may break the name at a space; one at either end could give
        // it an empty line.
        const bool space = c <= 0x20 || c == 0x7F || (c >= 0x80 && c <= 0xA0);
        if (!space) {
            cleaned.push_back(c);
        } else if (!cleaned.empty() && cleaned.back() != U' ') {
            cleaned.push_back(U' ');
        }
    }
    if (!cleaned.empty() && cleaned.back() == U' ') cleaned.pop_back();
    return cleaned;
}

std::string contentStream(const FontSubset& font, const std::vector<PlacedLine>& lines, double width,
                          double height) {
    // A thin grey frame just inside the box.
    std::string content = "q 0.5 0.5 0.5 RG 0.5 w 0.25 0.25 " + pdfNumber(width - 0.5) + " " +
                          pdfNumber(height - 0.5) + " re S Q\n";
    content += "BT 0 g\n";
    for (const auto& line : lines) {
        content += "/F1 " + pdfNumber(line.size) + " Tf 1 0 0 1 " + pdfNumber(line.x) + " " +
                   pdfNumber(line.baseline) + " Tm " + glyphString(font, line.text) + " Tj\n";
    }
    content += "ET\n";
    return content;
}

}  // namespace

std::filesystem::path defaultSignatureFont() {
    return LUMID_SIGNATURE_FONT;
}

int addSignatureAppearance(NewObjects& objects, const AppearanceText& text, double width, double height,
                           const std::filesystem::path& font) {
    const AppearanceLines lines{U"Digitalno potpisao", cleanedName(codePoints(text.signerName)),
                                codePoints(localTimeText(text.time))};
    const FontSubset subset = subsetFont(font, lines.heading + lines.name + lines.time);
    const int fontObject = addType0Font(objects, subset);
    const std::string content =
        contentStream(subset, layoutAppearance(subset, lines, width, height), width, height);
    return objects.add(NewObjects::stream(" /Type /XObject /Subtype /Form /BBox [0 0 " + pdfNumber(width) +
                                              " " + pdfNumber(height) + "] /Resources << /Font << /F1 " +
                                              std::to_string(fontObject) + " 0 R >> >>",
                                          content));
}

}  // namespace lumid::pades
