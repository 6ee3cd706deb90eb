/*
 * Checks the steps that precede drawing a signature appearance: decoding UTF-8, cutting a font
 * down to the letters used, and placing the lines in a box. The tests work on the real signature
 * font, so the expected numbers hold for DejaVu Sans only. The layout test feeds a subset's
 * advances and metrics back into its checks, and so relies on what the subset tests establish.
 */
#include <gtest/gtest.h>

#include "AppearanceLayout.hpp"
#include "FontSubset.hpp"

namespace lumid::pades::test {
namespace {

const std::filesystem::path font = LUMID_SIGNATURE_FONT;

TEST(CodePoints, DecodesUTF8AndReplacesInvalidSequences) {
    EXPECT_EQ(codePoints("Petrović"), U"Petrović");
    EXPECT_EQ(codePoints("Петар"), U"Петар");
    EXPECT_EQ(codePoints("\U0001F600"), U"\U0001F600");
    // The literal is split because "b" is a hex digit and would otherwise be read as part of the
    // \xFF escape.
    EXPECT_EQ(codePoints("a\xFF"
                         "b"),
              U"a\uFFFDb");
    // 0xC4 opens a two-byte sequence that the text's end cuts short; it yields one replacement
    // character.
    EXPECT_EQ(codePoints("a\xC4"), U"a\uFFFD");
}

TEST(FontSubset, KeepsTheTextsLettersWithTheirAdvances) {
    // Five characters but four distinct ones, as "A" occurs twice.
    const auto subset = subsetFont(font, U"AAć ж");
    ASSERT_EQ(subset.glyphs.size(), 4u);
    // DejaVu Sans: 2048 units per em, "A" 1401 wide, the space 651.
    EXPECT_EQ(subset.glyphs.at(U'A').advance, 684);
    // Advances are in thousandths of an em, rounded to the nearest: 651 * 1000 / 2048 = 317.9,
    // hence 318.
    EXPECT_EQ(subset.glyphs.at(U' ').advance, 318);
    EXPECT_EQ(subset.advance(U"AA "), 2 * 684 + 318);
    // The subset numbers its few glyphs afresh, after .notdef.
    for (const auto& [letter, glyph] : subset.glyphs) {
        // Glyph 0 is .notdef, so a letter mapped to it would show as missing.
        EXPECT_GT(glyph.id, 0u);
        EXPECT_LT(glyph.id, 10u);
    }
    EXPECT_EQ(subset.postScriptName, "DejaVuSans");
    EXPECT_LT(subset.program.size(), 20000u);
}

TEST(FontSubset, TakesTheMetricsFromTheFontTables) {
    const auto metrics = subsetFont(font, U"ÅgЖ").metrics;
    // DejaVu Sans: ascender 1901, descender -483 of 2048 units; no cap height in its OS/2 table, so the
    // top of "H"; upright, regular.
    EXPECT_EQ(metrics.ascent, 928);
    // Rounded to the nearest, not towards zero: -483 * 1000 / 2048 = -235.8, hence -236.
    EXPECT_EQ(metrics.descent, -236);
    EXPECT_EQ(metrics.capHeight, 728);
    EXPECT_EQ(metrics.italicAngle, 0);
    EXPECT_FALSE(metrics.italic);
    EXPECT_EQ(metrics.stemWidth, 96);
    // "Å" rises above the cap height, "g" goes below the baseline.
    EXPECT_GT(metrics.boundingBox[3], metrics.capHeight);
    EXPECT_LT(metrics.boundingBox[1], 0);
    // The box is ordered left, bottom, right, top.
    EXPECT_LT(metrics.boundingBox[0], metrics.boundingBox[2]);
}

struct LayoutCase {
    std::u32string name;
    double width;
    double height;
    // How many lines the name should take, 0 for an empty name.
    std::size_t nameLines;
};

void PrintTo(const LayoutCase& layoutCase, std::ostream* out) {
    *out << layoutCase.width << " x " << layoutCase.height << ", " << layoutCase.name.size() << " letters";
}

class AppearanceLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

// A long name breaks between words, a single long word stays on one line, and the flat and tiny
// boxes press on height and margin.
INSTANTIATE_TEST_SUITE_P(
    Boxes, AppearanceLayoutTest,
    ::testing::Values(LayoutCase{U"Petar Petrović", 200, 60, 1}, LayoutCase{U"Петар Петровић", 200, 60, 1},
                      LayoutCase{U"Aleksandra Milićević-Stojanović Đorđević", 200, 60, 2},
                      LayoutCase{U"Hadžimuratovićkostadinovićpetrović", 200, 60, 1},
                      LayoutCase{U"Petar Petrović", 90, 40, 1}, LayoutCase{U"Petar Petrović", 600, 400, 1},
                      LayoutCase{U"Petar Petrović", 300, 20, 1}, LayoutCase{U"", 200, 60, 0},
                      LayoutCase{U"Petar Petrović", 12, 6, 1}));

TEST_P(AppearanceLayoutTest, FitsEveryLineInsideTheMargin) {
    const AppearanceLines lines{U"Digitalno potpisao", GetParam().name, U"18.12.2026. 11:07:49 +01:00"};
    // One subset covers all three texts, because the checks below ask it for the advance of every
    // line.
    const auto subset = subsetFont(font, lines.heading + lines.name + lines.time);
    const double width = GetParam().width;
    const double height = GetParam().height;
    const auto placed = layoutAppearance(subset, lines, width, height);
    ASSERT_EQ(placed.size(), 2 + GetParam().nameLines);
    EXPECT_EQ(placed.front().text, lines.heading);
    EXPECT_EQ(placed.back().text, lines.time);

    const double margin = appearanceMargin(width, height);
    EXPECT_GT(margin, 0);
    // Absorbs floating-point rounding where a line touches the margin exactly.
    const double tolerance = 1e-9;
    double previousBaseline = height;
    for (const auto& line : placed) {
        EXPECT_GT(line.size, 0);
        EXPECT_GE(line.x, margin - tolerance);
        // Advances and metrics become points by size / 1000: an advance of 1686 at size 10 is
        // 16.86 points.
        EXPECT_LE(line.x + subset.advance(line.text) * line.size / 1000, width - margin + tolerance);
        EXPECT_LE(line.baseline + subset.metrics.ascent * line.size / 1000, height - margin + tolerance);
        EXPECT_GE(line.baseline + subset.metrics.descent * line.size / 1000, margin - tolerance);
        // y grows upwards, so falling baselines mean the lines run from top to bottom.
        EXPECT_LT(line.baseline, previousBaseline);
        previousBaseline = line.baseline;
    }
    // The name is never smaller than the other lines, and never above 1.4 times their size.
    for (std::size_t i = 1; i + 1 < placed.size(); ++i) {
        // The loop skips the heading and the time, and does not run when the name is empty.
        EXPECT_GE(placed[i].size, placed.front().size - tolerance);
        EXPECT_LE(placed[i].size, 1.4 * placed.front().size + tolerance);
    }
}

}  // namespace
}  // namespace lumid::pades::test
