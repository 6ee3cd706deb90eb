#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace lumid::pades {

// Lengths in thousandths of the em, the unit of PDF glyph space.
struct FontGlyph {
    unsigned id = 0;  // glyph number in the subset
    int advance = 0;
};

struct FontMetrics {
    int ascent = 0;
    int descent = 0;  // below the baseline: negative
    int lineGap = 0;
    int capHeight = 0;
    std::array<int, 4> boundingBox{};  // x min, y min, x max, y max of the subset's glyphs
    double italicAngle = 0;            // degrees, counter-clockwise from the vertical
    int stemWidth = 0;
    bool italic = false;
};

// A TrueType font cut down to the letters of one text.
struct FontSubset {
    std::string program;  // the subset font file
    std::string postScriptName;
    std::map<char32_t, FontGlyph> glyphs;  // every code point of the text
    FontMetrics metrics;

    // The width of `text` (its code points are in `glyphs`) in thousandths of the em.
    int advance(std::u32string_view text) const;
};

// The code points of UTF-8 text; each invalid sequence becomes U+FFFD.
std::u32string codePoints(std::string_view utf8);

// The subset of the TrueType font in `fontFile` that holds the letters of `text`. Throws PDFSigningError
// (font) when the file is no usable font or lacks one of the letters.
FontSubset subsetFont(const std::filesystem::path& fontFile, std::u32string_view text);

}  // namespace lumid::pades
