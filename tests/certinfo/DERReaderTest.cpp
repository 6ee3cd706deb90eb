// The DER reader, object identifiers, serial numbers in decimal and hexadecimal text.
#include <gtest/gtest.h>

#include <optional>
#include <random>

#include <openssl/bn.h>
#include <openssl/crypto.h>

#include "DERBuilder.hpp"
#include "lumid/base/OpenSSL.hpp"
#include "lumid/certinfo/detail/DER.hpp"

namespace lumid::certinfo::test {
namespace {

using detail::DER;

Bytes hex(std::string_view text) {
    return bytesFromHex(text);
}

// `size` octets that differ from one another.
Bytes filler(std::size_t size) {
    Bytes out;
    out.reserve(size);
    // 7 is odd, so the low octet takes 256 different values before it repeats. Neighbours
    // therefore differ, and contents read from a place one octet off do not compare equal.
    for (std::size_t i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(i * 7 + 1));
    return out;
}

// One input and what a single read must make of it. An empty `headerSize` marks a read that has to
// fail; `contentSize` is then unused and stays 0.
struct ElementCase {
    const char* name;
    Bytes input;
    // For a successful read: the identifier and length octets, then the contents, taken from `input`.
    std::optional<std::size_t> headerSize;
    std::size_t contentSize;
    std::size_t positionAfter;  // 0 for a failed read: the reader stays at the element's start
};

class ReadElement : public ::testing::TestWithParam<ElementCase> {};

TEST_P(ReadElement, ReadsOneElementOrNone) {
    const auto& c = GetParam();
    DER reader{c.input};
    const auto element = reader.readElement();
    if (c.headerSize) {
        const auto contents = c.input.begin() + static_cast<std::ptrdiff_t>(*c.headerSize);
        const auto end = contents + static_cast<std::ptrdiff_t>(c.contentSize);
        // The expected element is cut out of the input, so a row gives only sizes. For
        // `oneLengthOctet` the header is 04 81 80, the contents are octets 3 to 130, and the third
        // member covers header and contents together, octets 0 to 130.
        EXPECT_EQ(element, (DER::Element{c.input[0], Bytes(contents, end), Bytes(c.input.begin(), end)}));
    } else {
        EXPECT_EQ(element, std::nullopt);
    }
    EXPECT_EQ(reader.position(), c.positionAfter);
}

// The reader takes lengths that are longer than DER allows, such as 81 00 for 0 or 82 00 03 for 3,
// but at most four length octets. 85 fails although its value would be 1, and 80, the indefinite
// form, fails too. The failing rows with a readable length announce more than is there:
// `contentsOneShort` promises 128 octets and has 127, `largestLength` promises 4294967295 and has
// one. A bounds check that adds the length to a position could wrap there where size_t has 32
// bits.
INSTANTIATE_TEST_SUITE_P(
    Lengths, ReadElement,
    ::testing::Values(
        ElementCase{"shortForm", hex("02 01 05"), 2, 1, 3},
        ElementCase{"emptyContents", hex("05 00"), 2, 0, 2},
        ElementCase{"longestShortForm", concat({hex("04 7F"), filler(127)}), 2, 127, 129},
        ElementCase{"trailingOctetsStayUnread", hex("02 01 05 FF FF"), 2, 1, 3},
        ElementCase{"identifierKeptWhole", hex("A0 03 02 01 02"), 2, 3, 5},
        ElementCase{"oneLengthOctet", concat({hex("04 81 80"), filler(128)}), 3, 128, 131},
        ElementCase{"oneLengthOctetOfZero", hex("04 81 00"), 3, 0, 3},
        ElementCase{"twoLengthOctets", concat({hex("04 82 01 00"), filler(256)}), 4, 256, 260},
        ElementCase{"twoLengthOctetsBigEndian", hex("04 82 00 03 AA BB CC"), 4, 3, 7},
        ElementCase{"threeLengthOctets", concat({hex("04 83 00 01 02"), filler(258)}), 5, 258, 263},
        ElementCase{"fourLengthOctets", hex("04 84 00 00 00 02 AA BB DD"), 6, 2, 8},
        ElementCase{"empty", {}, std::nullopt, 0, 0},
        ElementCase{"identifierOnly", hex("30"), std::nullopt, 0, 0},
        ElementCase{"indefiniteLength", hex("30 80 02 01 05 00 00"), std::nullopt, 0, 0},
        ElementCase{"fiveLengthOctets", hex("04 85 00 00 00 00 01 AA"), std::nullopt, 0, 0},
        ElementCase{"lengthOctetFF", hex("04 FF 00 00 00 00 01 AA"), std::nullopt, 0, 0},
        ElementCase{"lengthOctetsMissing", hex("04 82 01"), std::nullopt, 0, 0},
        ElementCase{"shortContentsPastEnd", hex("04 05 AA BB"), std::nullopt, 0, 0},
        ElementCase{"longContentsPastEnd", hex("04 82 00 05 AA"), std::nullopt, 0, 0},
        ElementCase{"contentsOneShort", concat({hex("04 81 80"), filler(127)}), std::nullopt, 0, 0},
        ElementCase{"largestLength", hex("04 84 FF FF FF FF AA"), std::nullopt, 0, 0}),
    CaseName{});

TEST(DERReader, ReadsElementsOneAfterAnotherUntilTheEnd) {
    DER reader{hex("02 01 05 04 00 30 03 01 01 FF")};
    EXPECT_EQ(reader.peek(), 0x02);
    EXPECT_EQ(reader.readElement(), (DER::Element{0x02, hex("05"), hex("02 01 05")}));
    EXPECT_EQ(reader.peek(), 0x04);
    EXPECT_EQ(reader.readElement(), (DER::Element{0x04, {}, hex("04 00")}));
    EXPECT_FALSE(reader.atEnd());
    EXPECT_EQ(reader.readElement(), (DER::Element{0x30, hex("01 01 FF"), hex("30 03 01 01 FF")}));
    EXPECT_TRUE(reader.atEnd());
    EXPECT_EQ(reader.peek(), std::nullopt);
    EXPECT_EQ(reader.readElement(), std::nullopt);
    // The elements take 3, 2 and 5 octets, and the failed read at the end adds nothing.
    EXPECT_EQ(reader.position(), 10u);
}

// Reading goes on from where the failed read started, not from inside the broken element.
TEST(DERReader, FailedReadStaysAtTheElementItCouldNotRead) {
    // The second element announces 2147483647 octets. The well-formed 02 01 07 behind its header
    // must not be found by a later read, which would happen if the failed read had moved past the
    // length octets.
    DER reader{hex("02 01 05 A0 84 7F FF FF FF 02 01 07")};
    ASSERT_EQ(reader.readElement(), (DER::Element{0x02, hex("05"), hex("02 01 05")}));
    EXPECT_EQ(reader.readElement(), std::nullopt);
    EXPECT_EQ(reader.position(), 3u);
    EXPECT_EQ(reader.peek(), 0xA0);
    // A mismatch of the identifier must leave the position alone as well, so the reads after it
    // see the same broken element.
    EXPECT_EQ(detail::readExpected(reader, 0x02), std::nullopt);
    EXPECT_EQ(reader.readElement(), std::nullopt);
    EXPECT_EQ(reader.position(), 3u);
}

TEST(DERReader, PeekDoesNotMove) {
    DER reader{hex("31 00")};
    EXPECT_EQ(reader.peek(), 0x31);
    EXPECT_EQ(reader.peek(), 0x31);
    EXPECT_EQ(reader.position(), 0u);
}

TEST(DERReader, ReadExpectedWantsTheIdentifierAndAWholeElement) {
    DER wrongTag{hex("02 01 05")};
    EXPECT_EQ(detail::readExpected(wrongTag, 0x30), std::nullopt);
    EXPECT_EQ(wrongTag.position(), 0u);
    // The rejected element is still there for a caller who wants to try another identifier.
    EXPECT_EQ(wrongTag.readElement()->tag, 0x02);

    // The identifier matches, but five octets are announced and two follow.
    DER broken{hex("30 05 02 01")};
    EXPECT_EQ(detail::readExpected(broken, 0x30), std::nullopt);

    DER empty{{}};
    EXPECT_EQ(detail::readExpected(empty, 0x30), std::nullopt);

    // Two reads in a row show that a match moves the reader past the element, even one with no
    // contents.
    DER good{hex("30 00 02 00")};
    EXPECT_EQ(detail::readExpected(good, 0x30), (DER::Element{0x30, {}, hex("30 00")}));
    EXPECT_EQ(detail::readExpected(good, 0x02), (DER::Element{0x02, {}, hex("02 00")}));
}

// Shared by the OID and the decimal tests. The contents are kept as text and turned into octets
// only in the test bodies.
struct TextCase {
    const char* name;
    const char* contents;  // hexadecimal
    const char* text;
};

class OIDText : public ::testing::TestWithParam<TextCase> {};

TEST_P(OIDText, IsDottedDecimal) {
    EXPECT_EQ(detail::oidText(hex(GetParam().contents)), GetParam().text);
}

// The first subidentifier holds two arcs: 27 is 39 and gives 0.39, 28 is 40 and gives 1.0, 78 is
// 120 and gives 2.40, since only root 2 may go past 39. 88 37 is 8 * 128 + 55 = 1079, less 80
// gives 2.999. The largest arc fills 64 bits with 1 + 8 * 7 + 7 one bits. A subidentifier whose
// last octet still has the top bit set is dropped, and the arcs before it are kept.
INSTANTIATE_TEST_SUITE_P(
    Identifiers, OIDText,
    ::testing::Values(
        TextCase{"commonName", "55 04 03", "2.5.4.3"},
        TextCase{"emailAddress", "2A 86 48 86 F7 0D 01 09 01", "1.2.840.113549.1.9.1"},
        TextCase{"domainComponent", "09 92 26 89 93 F2 2C 64 01 19", "0.9.2342.19200300.100.1.25"},
        TextCase{"empty", "", ""}, TextCase{"firstOctetOnly", "2A", "1.2"}, TextCase{"allZero", "00", "0.0"},
        TextCase{"lastArcOfRootZero", "27", "0.39"}, TextCase{"firstArcOfRootOne", "28", "1.0"},
        TextCase{"firstArcOfRootTwo", "50", "2.0"}, TextCase{"rootTwoBeyond39", "78", "2.40"},
        TextCase{"firstSubidentifierInTwoOctets", "88 37", "2.999"},
        TextCase{"zeroArc", "55 04 00", "2.5.4.0"}, TextCase{"arcOf128", "55 81 00", "2.5.128"},
        TextCase{"largest64BitArc", "55 81 FF FF FF FF FF FF FF FF 7F", "2.5.18446744073709551615"},
        TextCase{"openLastArcDropped", "55 04 83", "2.5.4"},
        TextCase{"openFirstSubidentifierDropped", "88", ""}),
    CaseName{});

class DecimalText : public ::testing::TestWithParam<TextCase> {};

TEST_P(DecimalText, IsUnsignedWithoutLeadingZeros) {
    EXPECT_EQ(detail::decimalText(hex(GetParam().contents)), GetParam().text);
}

// Empty contents read as "0", and FF is 255 rather than -1. The rows around 1000000000 matter to a
// conversion that works in groups of nine digits, as the lower group of 1000000001 needs its zeros
// padded. The last two rows do not fit in 64 bits.
INSTANTIATE_TEST_SUITE_P(
    Serials, DecimalText,
    ::testing::Values(TextCase{"empty", "", "0"}, TextCase{"zero", "00", "0"},
                      TextCase{"zeros", "00 00 00", "0"}, TextCase{"one", "01", "1"},
                      TextCase{"ten", "0A", "10"}, TextCase{"highBitIsNotASign", "FF", "255"},
                      TextCase{"leadingZerosDropped", "00 00 01 00", "256"},
                      TextCase{"highBitOfTwoOctets", "80 00", "32768"},
                      TextCase{"nineNines", "3B 9A C9 FF", "999999999"},
                      TextCase{"billion", "3B 9A CA 00", "1000000000"},
                      TextCase{"billionAndOne", "3B 9A CA 01", "1000000001"},
                      TextCase{"tenToThe18", "0D E0 B6 B3 A7 64 00 00", "1000000000000000000"},
                      TextCase{"twoToThe64", "01 00 00 00 00 00 00 00 00", "18446744073709551616"},
                      TextCase{"twoToThe128", "01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
                               "340282366920938463463374607431768211456"}),
    CaseName{});

TEST(DecimalText, AgreesWithOpenSSLOnRandomSerials) {
    // The fixed seed makes a failure repeatable with the same standard library; how the
    // distribution maps the generator's output may differ between libraries.
    std::mt19937 random{20240229};
    std::uniform_int_distribution<int> octet{0, 255};
    for (std::size_t size = 1; size <= 80; ++size) {
        Bytes serial(size);
        for (auto& o : serial) o = static_cast<std::uint8_t>(octet(random));
        // BN_bin2bn reads the octets as an unsigned big-endian number, the same reading that
        // decimalText is held to.
        const openssl::BignumPtr number{
            BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr)};
        ASSERT_NE(number, nullptr);
        // BN_bn2dec hands over an allocated string that the caller must release, hence the owning
        // pointer.
        const openssl::StringPtr expected{BN_bn2dec(number.get())};
        ASSERT_NE(expected, nullptr);
        EXPECT_EQ(detail::decimalText(serial), expected.get()) << toHex(serial);
    }
}

TEST(HexText, IsLowercaseWithoutSeparators) {
    EXPECT_EQ(detail::hexText({}), "");
    // Leading zeros stay, both the whole octet 00 and the first digit of 0f, unlike in the decimal
    // text.
    EXPECT_EQ(detail::hexText(hex("00 0F A0 FF 5C")), "000fa0ff5c");
}

}  // namespace
}  // namespace lumid::certinfo::test
