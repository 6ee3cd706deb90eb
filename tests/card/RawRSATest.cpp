// The private-key operation: MANAGE SECURITY ENVIRONMENT, then PERFORM SECURITY OPERATION.
#include <gtest/gtest.h>

#include "ScriptedCard.hpp"
#include "TestSupport.hpp"
#include "lumid/card/SerbianIDCard.hpp"

namespace lumid::card::test {
namespace {

// The seven data bytes are two tagged fields: 80 with the one byte 00, and 84 with the two-byte
// key 60 02. Signing and decrypting both expect this same command.
const char* const mseKey6002 = "00 22 41 B6 07 80 01 00 84 02 60 02";

struct BadArgumentCase {
    const char* name;
    Bytes keyID;
    Bytes block;
};

class RawRSABadArguments : public ::testing::TestWithParam<BadArgumentCase> {};

TEST_P(RawRSABadArguments, FailBeforeAnythingIsSent) {
    // With no steps in the script, a command sent before the arguments are checked would be
    // recorded as a failure.
    ScriptedCard card{};
    const auto error =
        thrownIDCardError([&] { SerbianIDCard(card).rawRSA(GetParam().keyID, GetParam().block, false); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), IDCardError::Kind::malformed);
    EXPECT_EQ(error->errorDescription(), "Neispravni podaci na kartici: ključ/blok.");
}

// A key has exactly two bytes, so one and three are tried along with none. A block needs at least
// two, one for P2 and one for the data field.
INSTANTIATE_TEST_SUITE_P(Cases, RawRSABadArguments,
                         ::testing::Values(BadArgumentCase{"threeByteKey", {0x60, 0x02, 0x00}, pattern(256)},
                                           BadArgumentCase{"oneByteKey", {0x60}, pattern(256)},
                                           BadArgumentCase{"emptyKey", {}, pattern(256)},
                                           BadArgumentCase{"emptyBlock", {0x60, 0x02}, {}},
                                           BadArgumentCase{"oneByteBlock", {0x60, 0x02}, {0x00}}),
                         CaseName{});

struct OperationCase {
    const char* name;
    bool decrypt;
    Bytes block;
    Bytes pso;  // the expected PERFORM SECURITY OPERATION command
};

class RawRSAOperation : public ::testing::TestWithParam<OperationCase> {};

// A block of 256 bytes is one too many for a short command, whose length byte stops at 255. Moving
// the first byte into P2 leaves 255, which fits.
TEST_P(RawRSAOperation, SetsTheKeyThenSendsTheBlockWithItsFirstByteAsP2) {
    const auto& c = GetParam();
    const Bytes result = pattern(256, 9);
    // The script holds the order: the key must be set before the block arrives.
    ScriptedCard card{{bytesFromHex(mseKey6002), bytesFromHex("90 00")}, {c.pso, answer(result, 0x9000)}};
    EXPECT_EQ(SerbianIDCard(card).rawRSA(Bytes{0x60, 0x02}, c.block, c.decrypt), result);
}

// Both blocks are 256 bytes: 2 + 253 + 1 here and 2 + 254 below. No digest follows the zero, as
// the test is about carrying the bytes and not about their padding.
const Bytes signBlock = concat(bytesFromHex("00 01"), Bytes(253, 0xFF), bytesFromHex("00"));
const Bytes decryptBlock = concat(bytesFromHex("00 02"), pattern(254));

// P1 tells the operations apart, 9E for signing and 80 for decrypting. FF counts the 255 bytes
// after the first, and the last 00 asks for up to 256 bytes back. In twoByteBlock, 7F lands in P2
// and 01 is the data, which shows that P2 is taken from the block and is not a fixed zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, RawRSAOperation,
    ::testing::Values(OperationCase{"sign256", false, signBlock,
                                    concat(bytesFromHex("00 2A 9E 00 FF"), ByteView(signBlock).subspan(1),
                                           bytesFromHex("00"))},
                      OperationCase{"decrypt256", true, decryptBlock,
                                    concat(bytesFromHex("00 2A 80 00 FF"), ByteView(decryptBlock).subspan(1),
                                           bytesFromHex("00"))},
                      OperationCase{"twoByteBlock", false, bytesFromHex("7F 01"),
                                    bytesFromHex("00 2A 9E 7F 01 01 00")}),
    CaseName{});

TEST(RawRSA, ReturnsTheAnswerUnexamined) {
    // One byte comes back for a two-byte block and is still passed on: the two lengths need not
    // match.
    ScriptedCard card{{mseKey6002, "90 00"}, {"00 2A 9E 00 01 01 00", "AB 90 00"}};
    EXPECT_EQ(SerbianIDCard(card).rawRSA(Bytes{0x60, 0x02}, Bytes{0x00, 0x01}, false), Bytes{0xAB});
}

struct RefusalCase {
    const char* name;
    bool decrypt;
    std::uint16_t mse;
    std::optional<std::uint16_t> pso;  // nothing: not sent
    IDCardError::Kind kind;
    std::string description;
};

class RawRSARefused : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RawRSARefused, MapsTheStatusWordOfEitherCommand) {
    const auto& c = GetParam();
    // When the first command is refused the script ends there, so sending the block anyway would
    // be caught as a command too many.
    Steps steps{{bytesFromHex(mseKey6002), answer({}, c.mse)}};
    if (c.pso) {
        steps.emplace_back(bytesFromHex(c.decrypt ? "00 2A 80 00 01 02 00" : "00 2A 9E 00 01 02 00"),
                           answer({}, *c.pso));
    }
    ScriptedCard card{steps};
    const auto error = thrownIDCardError([&] {
        SerbianIDCard(card).rawRSA(Bytes{0x60, 0x02}, Bytes{0x00, 0x02}, c.decrypt);
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), c.kind);
    EXPECT_EQ(error->errorDescription(), c.description);
}

using Kind = IDCardError::Kind;

// 6982 and 6985 both mean that a PIN is needed, whichever command gets them. Other status words
// are reported as they are, with the name of the command that failed.
INSTANTIATE_TEST_SUITE_P(Cases, RawRSARefused,
                         ::testing::Values(RefusalCase{"mseLocked", false, 0x6982, std::nullopt,
                                                       Kind::authenticationNeeded, "Potreban je PIN."},
                                           RefusalCase{"mseConditions", true, 0x6985, std::nullopt,
                                                       Kind::authenticationNeeded, "Potreban je PIN."},
                                           RefusalCase{"mseOther", false, 0x6A88, std::nullopt, Kind::status,
                                                       "Kartica je vratila grešku 0x6A88 (MSE set)."},
                                           RefusalCase{"signLocked", false, 0x9000, 0x6982,
                                                       Kind::authenticationNeeded, "Potreban je PIN."},
                                           RefusalCase{"decryptLocked", true, 0x9000, 0x6985,
                                                       Kind::authenticationNeeded, "Potreban je PIN."},
                                           RefusalCase{"signOther", false, 0x9000, 0x6A80, Kind::status,
                                                       "Kartica je vratila grešku 0x6A80 (PSO sign)."},
                                           RefusalCase{"decryptOther", true, 0x9000, 0x6A80, Kind::status,
                                                       "Kartica je vratila grešku 0x6A80 (PSO decrypt)."}),
                         CaseName{});

TEST(RawRSA, BlockTooLongForAShortCommandFailsInTheChannel) {
    // 257 bytes less the one in P2 are 256, over the limit of 255. The first command has gone out
    // by then, hence the one step; the second must fail before it reaches the card.
    ScriptedCard card{{mseKey6002, "90 00"}};
    EXPECT_THROW(SerbianIDCard(card).rawRSA(Bytes{0x60, 0x02}, pattern(257), false), TransmissionError);
}

}  // namespace
}  // namespace lumid::card::test
