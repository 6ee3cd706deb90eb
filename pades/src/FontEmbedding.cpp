/*
 * Turns a font subset into the five PDF objects of a composite font, and writes text in that
 * font's encoding. addType0Font first inverts the subset's letter map; the name tag, the width
 * array and the ToUnicode map are all built from that one inverted map, so they agree on the glyph
 * numbers. Objects are added from the font program upwards, because the later ones refer to the
 * numbers of the earlier ones. glyphString must get the same subset, since the codes it writes are
 * that subset's glyph numbers.
 */
#include "FontEmbedding.hpp"

#include <cstdio>
#include <map>

#include "AppearanceNumber.hpp"
#include "lumid/base/SHA256.hpp"

namespace lumid::pades {

namespace {

// Each glyph once, with the letter it stands for (the first, should two letters share a glyph).
std::map<unsigned, char32_t> lettersByGlyph(const FontSubset& font) {
    std::map<unsigned, char32_t> letters;
    // emplace leaves an existing entry alone and the source map runs in code point order, so the
    // lowest code point wins a shared glyph.
    for (const auto& [letter, glyph] : font.glyphs) letters.emplace(glyph.id, letter);
    return letters;
}

std::string hex4(unsigned value) {
    std::array<char, 8> text{};
    // The mask keeps the text at four digits, so it fits the buffer with its terminator.
    std::snprintf(text.data(), text.size(), "%04X", value & 0xFFFF);
    return text.data();
}

// UTF-16BE in hexadecimal, with a surrogate pair above the Basic Multilingual Plane.
std::string utf16Hex(char32_t letter) {
    if (letter < 0x10000) return hex4(letter);
    // U+1F600 leaves 0xF600 here: the upper ten bits (0x3D) give D83D, the lower ten (0x200) give
    // DE00.
    const char32_t above = letter - 0x10000;
    return hex4(0xD800 + (above >> 10)) + hex4(0xDC00 + (above & 0x3FF));
}

// The six capital letters that mark a subset's name, the same for the same glyphs.
std::string subsetTag(const std::map<unsigned, char32_t>& letters) {
    Bytes glyphIds;
    for (const auto& entry : letters) {
        // Two bytes per glyph, high byte first, in the map's ascending order: the order of the
        // letters in the text does not change the tag.
        glyphIds.push_back(static_cast<std::uint8_t>(entry.first >> 8));
        glyphIds.push_back(static_cast<std::uint8_t>(entry.first));
    }
    const SHA256Digest digest = sha256(glyphIds);
    std::string tag;
    // A digest byte of 27 gives 27 % 26 = 1, the letter B.
    for (std::size_t i = 0; i < 6; ++i) tag.push_back(static_cast<char>('A' + digest[i] % 26));
    return tag;
}

std::string toUnicodeCMap(const std::map<unsigned, char32_t>& letters) {
    std::string cmap =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
        "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    // A bfchar section holds at most 100 entries.
    auto entry = letters.begin();
    while (entry != letters.end()) {
        // 250 letters make sections of 100, 100 and 50; an empty map makes none. The inner loop
        // advances `entry`, which is what ends the outer one.
        const std::size_t count = std::min<std::size_t>(100, std::distance(entry, letters.end()));
        cmap += std::to_string(count) + " beginbfchar\n";
        for (std::size_t i = 0; i < count; ++i, ++entry) {
            cmap += "<" + hex4(entry->first) + "> <" + utf16Hex(entry->second) + ">\n";
        }
        cmap += "endbfchar\n";
    }
    cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    return cmap;
}

std::string widths(const FontSubset& font, const std::map<unsigned, char32_t>& letters) {
    std::string array = "[";
    for (const auto& [glyph, letter] : letters) {
        // Each glyph gets its own one-element run: glyph 3 with advance 600 becomes "3 [600]". The
        // lookup cannot fail, as `letters` was made from the same glyph map.
        array += " " + std::to_string(glyph) + " [" + std::to_string(font.glyphs.at(letter).advance) + "]";
    }
    return array + " ]";
}

std::string fontDescriptor(const FontSubset& font, const std::string& name, int fontFile) {
    const FontMetrics& m = font.metrics;
    // Symbolic: the letters go beyond the standard Latin set; 64: italic.
    const int flags = 4 | (m.italic ? 64 : 0);
    return "<< /Type /FontDescriptor /FontName /" + name + " /Flags " + std::to_string(flags) +
           " /FontBBox [" + std::to_string(m.boundingBox[0]) + " " + std::to_string(m.boundingBox[1]) + " " +
           std::to_string(m.boundingBox[2]) + " " + std::to_string(m.boundingBox[3]) + "] /ItalicAngle " +
           pdfNumber(m.italicAngle) + " /Ascent " + std::to_string(m.ascent) + " /Descent " +
           std::to_string(m.descent) + " /CapHeight " + std::to_string(m.capHeight) + " /StemV " +
           std::to_string(m.stemWidth) + " /FontFile2 " + std::to_string(fontFile) + " 0 R >>";
}

}  // namespace

int addType0Font(NewObjects& objects, const FontSubset& font) {
    const auto letters = lettersByGlyph(font);
    const std::string name = subsetTag(letters) + "+" + font.postScriptName;

    // /Length1 is the unfiltered length of the font program. The stream is stored without a
    // filter, so it equals the /Length that stream() adds.
    const int fontFile =
        objects.add(NewObjects::stream(" /Length1 " + std::to_string(font.program.size()), font.program));
    const int descriptor = objects.add(fontDescriptor(font, name, fontFile));
    // Identity-H takes each two-byte code as a CID and the identity CIDToGIDMap takes the CID as a
    // glyph number, so a code from glyphString reaches the glyph unchanged.
    const int descendant = objects.add(
        "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /" + name +
        " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor " +
        std::to_string(descriptor) + " 0 R /CIDToGIDMap /Identity /W " + widths(font, letters) + " >>");
    const int toUnicode = objects.add(NewObjects::stream({}, toUnicodeCMap(letters)));
    return objects.add("<< /Type /Font /Subtype /Type0 /BaseFont /" + name +
                       " /Encoding /Identity-H /DescendantFonts [" + std::to_string(descendant) +
                       " 0 R] /ToUnicode " + std::to_string(toUnicode) + " 0 R >>");
}

std::string glyphString(const FontSubset& font, std::u32string_view text) {
    std::string string = "<";
    // Glyphs 1 and 18 give <00010012>. A letter outside the subset makes at() throw
    // std::out_of_range.
    for (const char32_t c : text) string += hex4(font.glyphs.at(c).id);
    return string + ">";
}

}  // namespace lumid::pades
