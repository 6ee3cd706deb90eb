// Recognising the card, selecting the PKCS#15 application and reading transparent files.
#include <gtest/gtest.h>

#include "ScriptedCard.hpp"
#include "TestSupport.hpp"
#include "lumid/card/SerbianIDCard.hpp"
#include "lumid/card/detail/Protocol.hpp"

namespace lumid::card::test {
namespace {

TEST(SerbianIDCard, ConstructionSetsShortAPDUsAndClassZeroWithoutSending) {
    ScriptedCard card{};
    // Both settings start out opposite to what the constructor should leave behind, so the checks
    // below cannot pass by default.
    card.setCla(0x80);
    card.setUseExtendedLength(true);
    // The wrapper changes the caller's own card object, so the new settings are visible on card
    // itself.
    const SerbianIDCard idCard{card};
    EXPECT_EQ(card.cla(), 0x00);
    EXPECT_FALSE(card.useExtendedLength());
}

constexpr const char* knownATRs[] = {
    "3B FF 94 00 00 81 31 80 43 80 31 80 65 B0 85 02 01 F3 12 0F FF 82 90 00 79",
    "3B F9 96 00 00 80 31 FE 45 53 43 45 37 20 47 43 4E 33 5E",
    "3B 9E 96 80 31 FE 45 53 43 45 20 38 2E 30 2D 43 31 56 30 0D 0A 6F",
    "3B 9E 96 80 31 FE 45 53 43 45 20 38 2E 30 2D 43 32 56 30 0D 0A 6C",
};

TEST(IsSupported, AcceptsEachKnownATRInOrder) {
    // Stops here on a different count, as the loop below uses one index for both lists.
    ASSERT_EQ(SerbianIDCard::supportedATRs().size(), std::size(knownATRs));
    for (std::size_t i = 0; i < std::size(knownATRs); ++i) {
        SCOPED_TRACE(knownATRs[i]);
        EXPECT_EQ(SerbianIDCard::supportedATRs()[i], bytesFromHex(knownATRs[i]));
        EXPECT_TRUE(SerbianIDCard::isSupported(bytesFromHex(knownATRs[i])));
    }
}

TEST(IsSupported, RejectsAnythingButAnExactMatch) {
    // No ATR at all is a normal input and answers false, the same as an empty one.
    EXPECT_FALSE(SerbianIDCard::isSupported(std::nullopt));
    EXPECT_FALSE(SerbianIDCard::isSupported(Bytes{}));
    for (const char* hex : knownATRs) {
        SCOPED_TRACE(hex);
        const Bytes atr = bytesFromHex(hex);
        Bytes lastByteDiffers = atr;
        // Flipping the lowest bit keeps the length and gives none of the other known values, for
        // example 6F becomes 6E and 6C becomes 6D.
        lastByteDiffers.back() ^= 0x01;
        EXPECT_FALSE(SerbianIDCard::isSupported(lastByteDiffers));
        // One byte missing and one byte added: neither a prefix nor an extension of a known ATR is
        // a match.
        EXPECT_FALSE(SerbianIDCard::isSupported(Bytes(atr.begin(), atr.end() - 1)));
        EXPECT_FALSE(SerbianIDCard::isSupported(concat(atr, Bytes{0x00})));
    }
}

TEST(SelectApplication, SelectsThePKCS15ApplicationByName) {
    // 04 in the third byte selects by name, 0C announces the 12 bytes of the identifier, and the
    // final FF asks for up to 255 bytes of answer. The identifier ends in the ASCII text
    // "PKCS-15".
    ScriptedCard card{{"00 A4 04 00 0C A0 00 00 00 63 50 4B 43 53 2D 31 35 FF", "90 00"}};
    SerbianIDCard{card}.selectApplication();
    EXPECT_EQ(toHex(SerbianIDCard::pkcs15AID()), "A000000063504B43532D3135");
}

struct SelectSizeCase {
    const char* name;
    const char* answer;
    // nullopt means the selection succeeded but the answer held no size. selectFile does not treat
    // that as an error; readFile does.
    std::optional<std::uint16_t> size;
};

class SelectFileSize : public ::testing::TestWithParam<SelectSizeCase> {};

// The size is in the third and fourth data bytes, high byte first: 02 58 is 600. It counts only if
// at least eight data bytes came, not including the status word, so seven give nothing even though
// the size bytes are among them.
TEST_P(SelectFileSize, ReadsTheSizeFromBytesTwoAndThreeOfAFullAnswer) {
    const auto& c = GetParam();
    ScriptedCard card{{"00 A4 00 00 02 60 01 FF", c.answer}};
    EXPECT_EQ(detail::selectFile(card, Bytes{0x60, 0x01}, 0x00), c.size);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SelectFileSize,
    ::testing::Values(SelectSizeCase{"eightBytes", "11 22 02 58 33 44 55 66 90 00", 600},
                      SelectSizeCase{"longer", "11 22 FF FE 33 44 55 66 77 88 90 00", 0xFFFE},
                      SelectSizeCase{"sevenBytes", "11 22 02 58 33 44 55 90 00", std::nullopt},
                      SelectSizeCase{"noData", "90 00", std::nullopt}),
    CaseName{});

// The announced 00 04 becomes the length byte of the read command, whose two middle bytes are the
// offset.
TEST(ReadFile, SelectsThenReadsTheAnnouncedSize) {
    ScriptedCard card{{"00 A4 00 00 02 8F FF FF", "00 00 00 04 00 00 00 00 90 00"},
                      {"00 B0 00 00 04", "02 00 01 60 90 00"}};
    EXPECT_EQ(SerbianIDCard(card).readFile({0x8F, 0xFF}), bytesFromHex("02 00 01 60"));
}

// Reading must be skipped and not sent with length zero, because a length byte of 00 in a short
// command asks for 256 bytes.
TEST(ReadFile, EmptyFileNeedsNoReadBinary) {
    ScriptedCard card{{"00 A4 00 00 02 8F FF FF", "00 00 00 00 00 00 00 00 90 00"}};
    EXPECT_EQ(SerbianIDCard(card).readFile({0x8F, 0xFF}), Bytes{});
}

// The offset is sent high byte first and grows by what was read: 0, then 255 as 00 FF, then 510 as
// 01 FE. The last command asks for the remaining 90 bytes, 5A, and not for another full chunk.
TEST(ReadFile, ReadsInChunksOf255AtTheirOffsets) {
    const Bytes content = pattern(600);
    const ByteView view{content};
    ScriptedCard card{
        {bytesFromHex("00 A4 00 00 02 60 01 FF"), bytesFromHex("00 00 02 58 00 00 00 00 90 00")},
        {bytesFromHex("00 B0 00 00 FF"), answer(view.subspan(0, 255), 0x9000)},
        {bytesFromHex("00 B0 00 FF FF"), answer(view.subspan(255, 255), 0x9000)},
        {bytesFromHex("00 B0 01 FE 5A"), answer(view.subspan(510, 90), 0x9000)}};
    EXPECT_EQ(SerbianIDCard(card).readFile({0x60, 0x01}), content);
}

// The next offset follows from the bytes received, not from those requested. Of 300 bytes the
// first command asks for 255 and gets 100, so the second starts at 100 (64) and asks for the
// missing 200 (C8). It gets 199, which leaves one byte at offset 299 (01 2B).
TEST(ReadFile, ShortAnswersAreContinuedFromWhatArrived) {
    const Bytes content = pattern(300);
    const ByteView view{content};
    ScriptedCard card{
        {bytesFromHex("00 A4 00 00 02 60 01 FF"), bytesFromHex("00 00 01 2C 00 00 00 00 90 00")},
        {bytesFromHex("00 B0 00 00 FF"), answer(view.subspan(0, 100), 0x9000)},
        {bytesFromHex("00 B0 00 64 C8"), answer(view.subspan(100, 199), 0x9000)},
        {bytesFromHex("00 B0 01 2B 01"), answer(view.subspan(299, 1), 0x9000)}};
    EXPECT_EQ(SerbianIDCard(card).readFile({0x60, 0x01}), content);
}

// Ten bytes are announced and three arrive, so seven more are requested at offset 3. An answer
// without data has to end the loop, since the offset would not move and the same command would
// repeat forever. The caller gets the three bytes and no sign that the file was shorter than
// announced.
TEST(ReadFile, EmptyAnswerEndsTheFileEarlyWithoutError) {
    ScriptedCard card{{"00 A4 00 00 02 60 01 FF", "00 00 00 0A 00 00 00 00 90 00"},
                      {"00 B0 00 00 0A", "01 02 03 90 00"},
                      {"00 B0 00 03 07", "90 00"}};
    EXPECT_EQ(SerbianIDCard(card).readFile({0x60, 0x01}), bytesFromHex("01 02 03"));
}

// The answer has seven data bytes, one too few for the size to count, and the file is not read by
// guesswork.
TEST(ReadFile, SelectWithoutSizeIsMalformed) {
    ScriptedCard card{{"00 A4 00 00 02 60 01 FF", "00 00 00 0A 00 00 00 90 00"}};
    const auto error = thrownIDCardError([&] { SerbianIDCard(card).readFile({0x60, 0x01}); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), IDCardError::Kind::malformed);
    EXPECT_EQ(error->errorDescription(), "Neispravni podaci na kartici: fajl bez veličine.");
}

struct RefusalCase {
    const char* name;
    Steps steps;
    IDCardError::Kind kind;
    // Zero, with an empty context, when the kind is authenticationNeeded: that error does not
    // carry the status word that caused it.
    std::uint16_t statusWord;
    const char* context;
};

// Selection succeeds and announces ten bytes, so the refusal meets the first read command and not
// the selection.
Steps readBinaryRefused(std::uint16_t sw) {
    return {{bytesFromHex("00 A4 00 00 02 60 01 FF"), bytesFromHex("00 00 00 0A 00 00 00 00 90 00")},
            {bytesFromHex("00 B0 00 00 0A"), answer({}, sw)}};
}

class ReadFileRefused : public ::testing::TestWithParam<RefusalCase> {};

// 6982 and 6985 both become authenticationNeeded, whether the selection or the read was refused.
// Other words keep their value and name the step, "select" or "read", in the context. 6283 is a
// warning and not an error by its class, yet the selection fails on it as well.
TEST_P(ReadFileRefused, MapsTheStatusWord) {
    const auto& c = GetParam();
    ScriptedCard card{c.steps};
    const auto error = thrownIDCardError([&] { SerbianIDCard(card).readFile({0x60, 0x01}); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), c.kind);
    EXPECT_EQ(error->statusWord(), c.statusWord);
    EXPECT_EQ(error->context(), c.context);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadFileRefused,
    ::testing::Values(
        RefusalCase{"select6982",
                    {refusedSelectStep({0x60, 0x01}, 0x6982)},
                    IDCardError::Kind::authenticationNeeded,
                    0,
                    ""},
        RefusalCase{"select6985",
                    {refusedSelectStep({0x60, 0x01}, 0x6985)},
                    IDCardError::Kind::authenticationNeeded,
                    0,
                    ""},
        RefusalCase{"select6A82",
                    {refusedSelectStep({0x60, 0x01}, 0x6A82)},
                    IDCardError::Kind::status,
                    0x6A82,
                    "select"},
        RefusalCase{"selectWarning",
                    {refusedSelectStep({0x60, 0x01}, 0x6283)},
                    IDCardError::Kind::status,
                    0x6283,
                    "select"},
        RefusalCase{"read6982", readBinaryRefused(0x6982), IDCardError::Kind::authenticationNeeded, 0, ""},
        RefusalCase{"read6985", readBinaryRefused(0x6985), IDCardError::Kind::authenticationNeeded, 0, ""},
        RefusalCase{"read6A82", readBinaryRefused(0x6A82), IDCardError::Kind::status, 0x6A82, "read"},
        RefusalCase{"read6B00", readBinaryRefused(0x6B00), IDCardError::Kind::status, 0x6B00, "read"}),
    CaseName{});

// A broken connection is not an answer from the card, so it must arrive as TransmissionError and
// not turned into an IDCardError. Callers can then tell a lost card from a refusing one.
TEST(ReadFile, TransmissionFailurePassesThroughUnwrapped) {
    ScriptedCard card{{"00 A4 00 00 02 60 01 FF", "00 00 00 0A 00 00 00 00 90 00"},
                      {"00 B0 00 00 0A", transmissionFailure}};
    EXPECT_THROW(SerbianIDCard(card).readFile({0x60, 0x01}), TransmissionError);
}

TEST(SelectApplication, RefusalsAreMappedLikeFileSelection) {
    // The answers are used up in order, one for each call on the same object, so the second call
    // also shows that a refusal does not prevent another attempt.
    ScriptedCard card{selectPKCS15Step(0x6A82), selectPKCS15Step(0x6982)};
    SerbianIDCard idCard{card};
    const auto notFound = thrownIDCardError([&] { idCard.selectApplication(); });
    const auto locked = thrownIDCardError([&] { idCard.selectApplication(); });
    // Both must hold an error before either is dereferenced below.
    ASSERT_TRUE(notFound && locked);
    // The user's text carries the status word in hexadecimal and the step in brackets, the same
    // "select" context that file selection reports.
    EXPECT_EQ(notFound->errorDescription(), "Kartica je vratila grešku 0x6A82 (select).");
    EXPECT_EQ(locked->kind(), IDCardError::Kind::authenticationNeeded);
}

}  // namespace
}  // namespace lumid::card::test
