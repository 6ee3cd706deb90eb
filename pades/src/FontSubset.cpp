/*
 * Cuts a TrueType font down to the letters of one text with HarfBuzz and measures it for use in a
 * PDF. subsetFont reads the file, checks that it has glyphs and TrueType outlines, and makes the
 * subset. Glyph numbers, advances and the bounding box then come from the subset, the other
 * metrics from the whole font. The file's bytes must stay alive throughout, because the face reads
 * them in place. A file that cannot be used or a letter the font lacks ends in a PDFSigningError.
 */
#include "FontSubset.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include <hb-ot.h>
#include <hb-subset.h>
#include <hb.h>

#include "lumid/base/Files.hpp"
#include "lumid/card/UTF8.hpp"
#include "lumid/pades/PDFSigningError.hpp"

namespace lumid::pades {

namespace {

// The destroy function is a template argument, so the deleter has no state. HarfBuzz objects are
// reference counted: this drops one reference, also when an exception leaves the scope.
template <auto destroy>
struct HarfBuzzFree {
    template <typename T>
    void operator()(T* object) const noexcept {
        destroy(object);
    }
};
using Blob = std::unique_ptr<hb_blob_t, HarfBuzzFree<hb_blob_destroy>>;
using Face = std::unique_ptr<hb_face_t, HarfBuzzFree<hb_face_destroy>>;
using Font = std::unique_ptr<hb_font_t, HarfBuzzFree<hb_font_destroy>>;
using Buffer = std::unique_ptr<hb_buffer_t, HarfBuzzFree<hb_buffer_destroy>>;
using SubsetInput = std::unique_ptr<hb_subset_input_t, HarfBuzzFree<hb_subset_input_destroy>>;

[[noreturn]] void throwUnreadable(const std::filesystem::path& fontFile) {
    throw PDFSigningError(PDFSigningError::Kind::font,
                          "Font za vidljivi potpis se ne može učitati: " + fontFile.string());
}

[[noreturn]] void throwMissingLetter(char32_t letter) {
    std::string text = "Font za vidljivi potpis nema slovo „";
    card::appendUTF8(text, letter);
    text += "“.";
    throw PDFSigningError(PDFSigningError::Kind::font, text);
}

// The face keeps a view of `bytes`, which must outlive it.
Face faceOf(const std::string& bytes) {
    const Blob blob(hb_blob_create(bytes.data(), static_cast<unsigned>(bytes.size()), HB_MEMORY_MODE_READONLY,
                                   nullptr, nullptr));
    // The face takes its own reference to the blob, so the local one may go at the end of this
    // function.
    return Face(hb_face_create(blob.get(), 0));
}

Font fontOf(hb_face_t* face) {
    Font font(hb_font_create(face));
    const int unitsPerEm = static_cast<int>(hb_face_get_upem(face));
    // With the scale equal to the units per em, HarfBuzz answers in the font's own units, which
    // the factor 1000 / upem in the callers expects: in a font of 2048 units, 1024 becomes 500.
    hb_font_set_scale(font.get(), unitsPerEm, unitsPerEm);
    return font;
}

std::string postScriptName(hb_face_t* face) {
    std::array<char, 64> name{};
    // The length goes in as the buffer's size and comes back as the bytes written, without the
    // terminator. Longer names are cut at 63 bytes; a missing name gives 0 and so ends as "Font".
    unsigned length = name.size();
    hb_ot_name_get_utf8(face, HB_OT_NAME_ID_POSTSCRIPT_NAME, HB_LANGUAGE_INVALID, &length, name.data());
    // A PDF name of letters, digits and hyphens needs no escapes.
    std::string result;
    for (unsigned i = 0; i < length; ++i) {
        const char c = name[i];
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') {
            result.push_back(c);
        }
    }
    return result.empty() ? "Font" : result;
}

// What the letters need: the glyph outlines, their metrics and the hinting. Lumid places the glyphs
// itself, so the layout and math tables would only pull in glyphs nobody draws.
hb_face_t* subsetFace(hb_face_t* face, std::u32string_view text) {
    const SubsetInput input(hb_subset_input_create_or_fail());
    if (!input) return nullptr;
    // Both sets belong to `input` and are changed in place, so they are not released here.
    hb_set_t* unicodes = hb_subset_input_unicode_set(input.get());
    for (const char32_t c : text) hb_set_add(unicodes, c);
    hb_set_t* dropped = hb_subset_input_set(input.get(), HB_SUBSET_SETS_DROP_TABLE_TAG);
    for (const char* table : {"GSUB", "GPOS", "GDEF", "kern", "morx", "JSTF", "MATH"}) {
        hb_set_add(dropped, hb_tag_from_string(table, 4));
    }
    // The caller owns the returned face and must wrap it. Null means failure, here as well as
    // above.
    return hb_subset_or_fail(face, input.get());
}

// The whole font's metrics (with the letters the text may lack, such as the "H" of the cap height's
// fallback), and the bounding box of the subset's glyphs.
FontMetrics metricsOf(hb_font_t* font, hb_font_t* subset, const std::map<char32_t, FontGlyph>& glyphs) {
    const double perMille = 1000.0 / hb_face_get_upem(hb_font_get_face(font));
    const auto scaled = [perMille](double value) { return static_cast<int>(std::lround(value * perMille)); };
    const auto position = [&](hb_ot_metrics_tag_t tag) {
        hb_position_t value = 0;
        // Where the font has no such value, HarfBuzz fills in an estimate, so the return value is
        // not needed.
        hb_ot_metrics_get_position_with_fallback(font, tag, &value);
        return scaled(value);
    };
    FontMetrics metrics;
    metrics.ascent = position(HB_OT_METRICS_TAG_HORIZONTAL_ASCENDER);
    metrics.descent = position(HB_OT_METRICS_TAG_HORIZONTAL_DESCENDER);
    metrics.lineGap = position(HB_OT_METRICS_TAG_HORIZONTAL_LINE_GAP);
    metrics.capHeight = position(HB_OT_METRICS_TAG_CAP_HEIGHT);
    metrics.italicAngle = hb_style_get_value(font, HB_STYLE_TAG_SLANT_ANGLE);
    metrics.italic = metrics.italicAngle != 0;
    // TrueType fonts record no stem width; this is the usual estimate from the weight class (400 → 96).
    const double weight = hb_style_get_value(font, HB_STYLE_TAG_WEIGHT);
    // Weight 700 gives 10 + 220 * 650 / 900 = 168.9, rounded to 169.
    metrics.stemWidth = static_cast<int>(std::lround(10 + 220 * (weight - 50) / 900));

    bool any = false;
    auto& box = metrics.boundingBox;
    for (const auto& [letter, glyph] : glyphs) {
        hb_glyph_extents_t extents{};
        // Glyphs without an outline, such as the space, are skipped: their empty box at the origin
        // would stretch the common one. If no glyph has an outline, the box stays all zeros.
        if (!hb_font_get_glyph_extents(subset, glyph.id, &extents) || extents.width == 0) continue;
        // HarfBuzz measures the height downwards from the top, so it is negative: a top of 700 and
        // a height of -710 put the lower edge at -10.
        const std::array<int, 4> own{scaled(extents.x_bearing), scaled(extents.y_bearing + extents.height),
                                     scaled(extents.x_bearing + extents.width), scaled(extents.y_bearing)};
        // The first box replaces the initial zeros; merging with them would always take in the
        // origin.
        box = any ? std::array<int, 4>{std::min(box[0], own[0]), std::min(box[1], own[1]),
                                       std::max(box[2], own[2]), std::max(box[3], own[3])}
                  : own;
        any = true;
    }
    return metrics;
}

}  // namespace

int FontSubset::advance(std::u32string_view text) const {
    int total = 0;
    // A plain sum without kerning, matching the advances written to the PDF's width array. Empty
    // text gives 0, and a letter not in `glyphs` throws std::out_of_range.
    for (const char32_t c : text) total += glyphs.at(c).advance;
    return total;
}

std::u32string codePoints(std::string_view utf8) {
    const Buffer buffer(hb_buffer_create());
    hb_buffer_add_utf8(buffer.get(), utf8.data(), static_cast<int>(utf8.size()), 0,
                       static_cast<int>(utf8.size()));
    unsigned count = 0;
    const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer.get(), &count);
    std::u32string result;
    // The buffer is never shaped, so `codepoint` still holds the character; after shaping it would
    // be a glyph number.
    for (unsigned i = 0; i < count; ++i) result.push_back(infos[i].codepoint);
    return result;
}

FontSubset subsetFont(const std::filesystem::path& fontFile, std::u32string_view text) {
    const auto bytes = readWholeFile(fontFile);
    if (!bytes) throwUnreadable(fontFile);
    const Face face = faceOf(*bytes);
    // For data it cannot parse HarfBuzz returns an empty face, not null, so the glyph count is
    // what tells.
    if (hb_face_get_glyph_count(face.get()) == 0) throwUnreadable(fontFile);
    // The subset is embedded as a TrueType font program; outlines of another kind (CFF) cannot go there.
    const Blob outlines(hb_face_reference_table(face.get(), HB_TAG('g', 'l', 'y', 'f')));
    if (hb_blob_get_length(outlines.get()) == 0) throwUnreadable(fontFile);

    const Face subset(subsetFace(face.get(), text));
    if (!subset) throwUnreadable(fontFile);
    // Letters are looked up in the subset, not in the whole font, because subsetting renumbers the
    // glyphs and the embedded program knows only the new numbers.
    const Font font = fontOf(subset.get());
    FontSubset result;
    // The subset's character map holds exactly the text's letters that the font has.
    for (const char32_t c : text) {
        hb_codepoint_t glyph = 0;
        if (!hb_font_get_nominal_glyph(font.get(), c, &glyph)) throwMissingLetter(c);
        const int advance = static_cast<int>(std::lround(hb_font_get_glyph_h_advance(font.get(), glyph) *
                                                         1000.0 / hb_face_get_upem(subset.get())));
        // A letter that occurs again overwrites its entry with the same values.
        result.glyphs[c] = {glyph, advance};
    }
    const Blob program(hb_face_reference_blob(subset.get()));
    unsigned length = 0;
    const char* data = hb_blob_get_data(program.get(), &length);
    if (length == 0) throwUnreadable(fontFile);
    // The bytes are copied, since `data` belongs to the blob, which is released on return.
    result.program.assign(data, length);
    result.postScriptName = postScriptName(subset.get());
    result.metrics = metricsOf(fontOf(face.get()).get(), font.get(), result.glyphs);
    return result;
}

}  // namespace lumid::pades
