// Text strings, dates and the placeholders of the signature dictionary.

#include <gtest/gtest.h>

#include <cstdlib>

#include "PDFSignatureDictionary.hpp"
#include "PDFText.hpp"

namespace lumid::pades {
namespace {

// `written` is the complete PDF token with its delimiters: parentheses for a literal string, angle
// brackets for a hexadecimal one.
struct TextCase {
    const char* utf8;
    const char* written;
};

class TextString : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextString, IsLiteralForPrintableASCIIElseUTF16) {
    EXPECT_EQ(pdfTextString(GetParam().utf8), GetParam().written);
}

// The hexadecimal form starts with the byte order mark FEFF, followed by four digits for each
// UTF-16 unit. For U+1F642, subtracting 0x10000 leaves 0xF642; its upper ten bits give D83D and
// its lower ten DE42. In the malformed cases each bad byte becomes one FFFD, so the three bytes of
// the encoded surrogate give three.
INSTANTIATE_TEST_SUITE_P(Cases, TextString,
                         ::testing::Values(TextCase{"Beograd", "(Beograd)"},
                                           TextCase{"", "()"},
                                           TextCase{"a (b) c\\d", "(a \\(b\\) c\\\\d)"},
                                           TextCase{"Niš", "<FEFF004E00690161>"},
                                           TextCase{"Ђ", "<FEFF0402>"},
                                           // Line breaks would be changed by a reader's end-of-line rules.
                                           TextCase{"a\nb", "<FEFF0061000A0062>"},
                                           // Beyond the basic plane: a surrogate pair.
                                           TextCase{"\xF0\x9F\x99\x82", "<FEFFD83DDE42>"},
                                           // Malformed: a lone continuation byte, a cut sequence, an
                                           // overlong slash, an encoded surrogate.
                                           TextCase{"a\x80", "<FEFF0061FFFD>"},
                                           TextCase{"\xC5", "<FEFFFFFD>"},
                                           TextCase{"\xC0\xAF", "<FEFFFFFDFFFD>"},
                                           TextCase{"\xED\xA0\x80", "<FEFFFFFDFFFDFFFD>"}));

TEST(Date, LocalTimeWithItsOffset) {
    ::setenv("TZ", "Europe/Belgrade", 1);
    ::tzset();
    // 2026-07-01 10:20:30 UTC is summer time in Belgrade.
    const auto summer = std::chrono::sys_seconds(std::chrono::seconds(1782901230));
    // The offset must be the one in force at the given time, here two hours for summer, and not
    // the zone's standard offset.
    EXPECT_EQ(pdfDate(summer), "(D:20260701122030+02'00')");
    ::setenv("TZ", "America/St_Johns", 1);
    ::tzset();
    // A zone half an hour off tests the minutes and the sign together: 10:20:30 less 2:30 is
    // 07:50:30.
    EXPECT_EQ(pdfDate(summer), "(D:20260701075030-02'30')");
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // UTC is written as a zero offset like any other zone, without the short form Z.
    EXPECT_EQ(pdfDate(summer), "(D:20260701102030+00'00')");
}

TEST(SignatureDictionary, PlaceholdersAreFoundAndFilledWithoutMovingAnything) {
    SignatureFields fields;
    fields.reason = "Odobreno";
    const auto dictionary = "7 0 obj\n" + signatureDictionary(fields) + "\nendobj\n";
    // Object 1 carries a /ByteRange and /Contents of its own. The search has to begin at the
    // offset it is given, or it would return the places of this earlier object.
    const auto text = "1 0 obj\n<< /ByteRange [1 2 3 4] /Contents <00> >>\nendobj\n" + dictionary;
    const auto places = findSignaturePlaceholders(text, text.find("7 0 obj"));
    // `contents` points at the opening bracket and contentsLength includes both brackets, as the
    // next two checks show.
    EXPECT_EQ(text.substr(places.contents, 2), "<0");
    EXPECT_EQ(text.substr(places.contents + places.contentsLength - 2, 3), "0>\n");
    EXPECT_EQ(places.contentsLength, 2 * reservedSignatureBytes + 2);
    // `byteRange`, in contrast, starts just behind its bracket, and the width ends just before the
    // closing one.
    EXPECT_EQ(text[places.byteRange - 1], '[');
    EXPECT_EQ(text[places.byteRange + places.byteRangeWidth], ']');

    const auto range = byteRangeText(1000, places.contentsLength, 100000, places.byteRangeWidth);
    EXPECT_EQ(range.size(), places.byteRangeWidth);
    // The gap starts at 1000 and is 2 * 24576 + 2 = 49154 bytes long, so the second range begins
    // at 50154 and has 100000 - 50154 = 49846 bytes. Spaces fill the rest of the width, which
    // keeps later offsets unchanged.
    EXPECT_EQ(range.substr(0, range.find_last_not_of(' ') + 1), "0 1000 50154 49846");
    // Numbers too long for the width must throw, since writing them would run over the bytes
    // behind the placeholder.
    EXPECT_THROW(byteRangeText(99999999999999999, 2, 999999999999999999, 10), std::logic_error);
}

}  // namespace
}  // namespace lumid::pades
