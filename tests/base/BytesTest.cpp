/*
 * Tests the conversion between bytes and hexadecimal text in both directions. Two tables drive
 * parameterised tests, one for reading and one for printing, and a final test sends all byte
 * values through both conversions in turn.
 */
#include "lumid/base/Bytes.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace lumid {
namespace {

// The name becomes part of the generated test's name, so it must be unique within its table and
// use only letters, digits and underscores.
struct ParseCase {
    const char* name;
    const char* text;
    std::optional<Bytes> bytes;  // nothing: the text is refused
};

class HexParsing : public testing::TestWithParam<ParseCase> {};

TEST_P(HexParsing, ReadsBytesOrRefusesTheText) {
    const auto& c = GetParam();
    // Tests whether an expectation is present, not whether it holds bytes: the "empty" case
    // carries an empty Bytes and must parse successfully, while nullopt demands the exception.
    if (c.bytes) {
        EXPECT_EQ(bytesFromHex(c.text), *c.bytes);
    } else {
        EXPECT_THROW(bytesFromHex(c.text), std::invalid_argument);
    }
}

// Separators may fall even between the two digits of one byte, so "1 2" reads as 0x12. What counts
// is the number of digits: "A B C" has three and is refused just like "ABC".
INSTANTIATE_TEST_SUITE_P(
    Table, HexParsing,
    testing::Values(ParseCase{"empty", "", Bytes{}},
                    ParseCase{"onlySeparators", " :\t\n", Bytes{}},
                    ParseCase{"spaced", "00 A4 04 00", Bytes{0x00, 0xA4, 0x04, 0x00}},
                    ParseCase{"packed", "00A40400", Bytes{0x00, 0xA4, 0x04, 0x00}},
                    ParseCase{"lowerAndMixedCase", "ff aB", Bytes{0xFF, 0xAB}},
                    ParseCase{"colons", "de:ad:be:ef", Bytes{0xDE, 0xAD, 0xBE, 0xEF}},
                    ParseCase{"tabsAndLines", "01\t02\n03", Bytes{0x01, 0x02, 0x03}},
                    ParseCase{"separatorInsideAByte", "1 2", Bytes{0x12}},
                    ParseCase{"leadingAndTrailingSpaces", "  7F  ", Bytes{0x7F}},
                    ParseCase{"oddLength", "ABC", std::nullopt},
                    ParseCase{"oddLengthSpaced", "A B C", std::nullopt},
                    ParseCase{"singleDigit", "0", std::nullopt},
                    ParseCase{"letterPastF", "0G", std::nullopt},
                    ParseCase{"prefix", "0x12", std::nullopt},
                    ParseCase{"dash", "12-34", std::nullopt},
                    ParseCase{"comma", "12,34", std::nullopt},
                    ParseCase{"nonASCII", "\xC3\xA9", std::nullopt}),
    [](const testing::TestParamInfo<ParseCase>& testInfo) { return std::string(testInfo.param.name); });

// One input with both expected layouts, so a case checks that they differ only in spacing.
struct PrintCase {
    const char* name;
    Bytes bytes;
    const char* packed;
    const char* spaced;
};

class HexPrinting : public testing::TestWithParam<PrintCase> {};

TEST_P(HexPrinting, WritesUpperCaseDigitsWithOrWithoutSpaces) {
    const auto& c = GetParam();
    EXPECT_EQ(toHex(c.bytes), c.packed);
    EXPECT_EQ(toHex(c.bytes, true), c.spaced);
}

// Spaces stand between bytes only, with none at the end, and small values keep their leading zero:
// 0x0A prints as "0A".
INSTANTIATE_TEST_SUITE_P(
    Table, HexPrinting,
    testing::Values(PrintCase{"empty", {}, "", ""},
                    PrintCase{"zero", {0x00}, "00", "00"},
                    PrintCase{"oneByte", {0x7F}, "7F", "7F"},
                    PrintCase{"letters", {0xAB, 0xCD, 0xEF}, "ABCDEF", "AB CD EF"},
                    PrintCase{"leadingZeroDigits", {0x01, 0x0A, 0xF0}, "010AF0", "01 0A F0"}),
    [](const testing::TestParamInfo<PrintCase>& testInfo) { return std::string(testInfo.param.name); });

TEST(Hex, EveryByteValueSurvivesTheRoundTrip) {
    Bytes all(256);
    // The index is wider than a byte on purpose: an 8-bit counter would wrap from 255 to 0 and
    // never reach 256.
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(bytesFromHex(toHex(all)), all);
    EXPECT_EQ(bytesFromHex(toHex(all, true)), all);
}

}  // namespace
}  // namespace lumid
