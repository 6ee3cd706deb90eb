// The channel seam: APDU encoding and response chaining, once for every backend.
#include <gtest/gtest.h>

#include <stdexcept>

#include "ScriptedCard.hpp"
#include "TestSupport.hpp"

namespace lumid::card::test {
namespace {

// An absent `data` or `le` drops that field from the command, so the four combinations give ISO
// 7816 cases 1 to 4. `expected` is the whole command in hex.
struct EncodingCase {
    const char* name;
    std::uint8_t cla;
    std::optional<Bytes> data;
    std::optional<std::size_t> le;
    const char* expected;
};

class SendEncoding : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(SendEncoding, EncodesShortAPDU) {
    const auto& c = GetParam();
    // The expected command is the script itself: a wrongly encoded one has no matching step and
    // fails inside `send`, before the response is compared.
    ScriptedCard card{{c.expected, "AB 90 00"}};
    card.setCla(c.cla);
    const auto data = c.data ? std::optional<ByteView>{*c.data} : std::nullopt;
    EXPECT_EQ(card.send(0xB0, 0x12, 0x34, data, c.le), (APDUResponse{0x9000, {0xAB}}));
}

// One octet carries Le, so 256 goes out as 00 while 255 stays FF. Empty data counts as no data: no
// Lc of 00 is sent.
INSTANTIATE_TEST_SUITE_P(
    Cases, SendEncoding,
    ::testing::Values(EncodingCase{"case1", 0x00, std::nullopt, std::nullopt, "00 B0 12 34"},
                      EncodingCase{"case2", 0x00, std::nullopt, 4, "00 B0 12 34 04"},
                      EncodingCase{"case2Le256", 0x00, std::nullopt, 256, "00 B0 12 34 00"},
                      EncodingCase{"case3", 0x00, Bytes{0xCA, 0xFE}, std::nullopt, "00 B0 12 34 02 CA FE"},
                      EncodingCase{"case4", 0x00, Bytes{0xCA, 0xFE}, 255, "00 B0 12 34 02 CA FE FF"},
                      EncodingCase{"case4Le256", 0x00, Bytes{0xCA}, 256, "00 B0 12 34 01 CA 00"},
                      EncodingCase{"emptyDataIsCase1", 0x00, Bytes{}, std::nullopt, "00 B0 12 34"},
                      EncodingCase{"classByte", 0x80, std::nullopt, 1, "80 B0 12 34 01"}),
    CaseName{});

// 255 is the most that the single Lc octet (FF) can state, which makes the largest short command 5
// + 255 + 1 = 261 octets.
TEST(Send, FullShortDataFieldFits) {
    const Bytes data = pattern(255);
    ScriptedCard card{
        {concat(bytesFromHex("00 2A 9E 00 FF"), data, bytesFromHex("00")), bytesFromHex("90 00")}};
    EXPECT_EQ(card.send(0x2A, 0x9E, 0x00, data, 256).sw, 0x9000);
}

struct OversizedCase {
    const char* name;
    std::size_t dataSize;
    std::optional<std::size_t> le;
};

class SendOversized : public ::testing::TestWithParam<OversizedCase> {};

TEST_P(SendOversized, FailsWithoutSending) {
    const auto& c = GetParam();
    // With no steps scripted, a single transmitted command fails the test, so the sizes must be
    // checked before anything goes out.
    ScriptedCard card{};
    const Bytes data = pattern(c.dataSize);
    EXPECT_THROW(card.send(0x2A, 0x9E, 0x00, data, c.le), TransmissionError);
}

// Each case is just outside a limit: 256 data octets do not fit Lc, with or without Le, and 257
// does not fit Le. An Le of 0 is refused rather than encoded as 00, which would ask for 256.
INSTANTIATE_TEST_SUITE_P(Cases, SendOversized,
                         ::testing::Values(OversizedCase{"data256", 256, std::nullopt},
                                           OversizedCase{"data256WithLe", 256, 256},
                                           OversizedCase{"le257", 0, 257}, OversizedCase{"le0", 0, 0}),
                         CaseName{});

// SW1 61 means more data is waiting and SW2 says how much. Here 61 03 leads to a GET RESPONSE with
// Le 03, whose two octets end in 61 01, and that to one with Le 01. The pieces 2 + 2 + 1 join into
// five octets, without the status words in between.
TEST(Send, CollectsChainedResponseWithGetResponse) {
    ScriptedCard card{
        {"00 B0 00 00 00", "01 02 61 03"}, {"00 C0 00 00 03", "03 04 61 01"}, {"00 C0 00 00 01", "05 90 00"}};
    EXPECT_EQ(card.send(0xB0, 0x00, 0x00, std::nullopt, 256),
              (APDUResponse{0x9000, bytesFromHex("01 02 03 04 05")}));
}

TEST(Send, ChainedResponseKeepsTheFinalStatusWord) {
    // The 61 02 is used up by the chaining and must not reach the caller, while 62 83 is returned
    // as it came, together with the data before it.
    ScriptedCard card{{"00 A4 00 00 02 8F FF FF", "61 02"}, {"00 C0 00 00 02", "AA BB 62 83"}};
    EXPECT_EQ(card.send(0xA4, 0x00, 0x00, Bytes{0x8F, 0xFF}, 255), (APDUResponse{0x6283, {0xAA, 0xBB}}));
}

// The first command asks for no data (no Le), yet the announced octet is still fetched, and GET
// RESPONSE goes out with class 80 instead of 00.
TEST(Send, GetResponseUsesTheChannelsClassByte) {
    ScriptedCard card{{"80 CA 00 00", "61 01"}, {"80 C0 00 00 01", "07 90 00"}};
    card.setCla(0x80);
    EXPECT_EQ(card.send(0xCA, 0x00, 0x00), (APDUResponse{0x9000, {0x07}}));
}

// `first` is the command as the caller asked for it; `resent` is the same header and data with 04
// as Le, put in place of the old Le or appended where there was none.
struct WrongLeCase {
    const char* name;
    std::optional<Bytes> data;
    std::optional<std::size_t> le;
    const char* first;
    const char* resent;
};

class SendWrongLe : public ::testing::TestWithParam<WrongLeCase> {};

TEST_P(SendWrongLe, ResendsOnceWithTheLengthTheCardNamed) {
    const auto& c = GetParam();
    // 6C 04 refuses the length and names the right one, 4, so the second step must carry exactly
    // that Le.
    ScriptedCard card{{c.first, "6C 04"}, {c.resent, "01 02 03 04 90 00"}};
    const auto data = c.data ? std::optional<ByteView>{*c.data} : std::nullopt;
    EXPECT_EQ(card.send(0xCA, 0x01, 0x02, data, c.le), (APDUResponse{0x9000, bytesFromHex("01 02 03 04")}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SendWrongLe,
    ::testing::Values(WrongLeCase{"withLe", std::nullopt, 16, "00 CA 01 02 10", "00 CA 01 02 04"},
                      WrongLeCase{"withDataAndLe", Bytes{0xAA}, 16, "00 CA 01 02 01 AA 10",
                                  "00 CA 01 02 01 AA 04"},
                      WrongLeCase{"withoutLe", std::nullopt, std::nullopt, "00 CA 01 02", "00 CA 01 02 04"},
                      WrongLeCase{"withDataWithoutLe", Bytes{0xAA}, std::nullopt, "00 CA 01 02 01 AA",
                                  "00 CA 01 02 01 AA 04"}),
    CaseName{});

TEST(Send, WrongLeTwiceIsReturnedNotResentAgain) {
    // The script ends after the second 6C, so another resend would find no step and fail. The
    // caller gets 6C05 as an ordinary status word, not as an exception.
    ScriptedCard card{{"00 CA 01 02 10", "6C 04"}, {"00 CA 01 02 04", "6C 05"}};
    EXPECT_EQ(card.send(0xCA, 0x01, 0x02, std::nullopt, 16).sw, 0x6C05);
}

// A single octet cannot hold SW1 and SW2, so there is no status to report.
TEST(Send, AnswerWithoutStatusWordIsATransmissionError) {
    ScriptedCard card{{"00 B0 00 00 04", "90"}};
    EXPECT_THROW(card.send(0xB0, 0x00, 0x00, std::nullopt, 4), TransmissionError);
}

// A broken card that announces more data forever must be stopped by the channel, with or without
// handing over data each round. The card gives up on its own after far more rounds than any real
// answer needs, with an error that is not a TransmissionError, so a channel that never stops fails.
class EndlessChain : public ::testing::TestWithParam<std::size_t> {};

TEST_P(EndlessChain, IsStopped) {
    constexpr std::size_t giveUpAfter = 100000;
    const std::size_t dataPerRound = GetParam();
    std::size_t rounds = 0;
    ResponderCard card{[&](ByteView) {
        if (++rounds > giveUpAfter) throw std::logic_error("the channel chains forever");
        // The status stays 61 00 on every round, so the card never offers a final status word that
        // would end the chain.
        return answer(pattern(dataPerRound), 0x6100);
    }};
    EXPECT_THROW(card.send(0xB0, 0x00, 0x00, std::nullopt, 256), TransmissionError);
}

// With 0 octets per round the collected response never grows, so a limit on its size alone would
// not end the chain; the rounds must be bounded too.
INSTANTIATE_TEST_SUITE_P(DataPerRound, EndlessChain, ::testing::Values(0, 1, 256));

TEST(WithSession, PassesTheResultAndEndsTheSession) {
    ScriptedCard card{{"00 B0 00 00 01", "2A 90 00"}};
    const auto sw = card.withSession([&] {
        // Checked inside the body, because the session has to be open before the first command is
        // sent, not merely at some time before `withSession` returns.
        EXPECT_EQ(card.sessionsBegun(), 1);
        return card.send(0xB0, 0x00, 0x00, std::nullopt, 1).sw;
    });
    EXPECT_EQ(sw, 0x9000);
    EXPECT_EQ(card.sessionsEnded(), 1);
}

TEST(WithSession, EndsTheSessionWhenTheBodyThrows) {
    // The scripted failure makes `send` throw within the body. The exception must leave
    // `withSession` unchanged in type, and the session must be ended exactly once on the way.
    ScriptedCard card{{"00 B0 00 00 01", TransmissionFailure{}}};
    EXPECT_THROW(card.withSession([&] { return card.send(0xB0, 0x00, 0x00, std::nullopt, 1); }),
                 TransmissionError);
    EXPECT_EQ(card.sessionsBegun(), 1);
    EXPECT_EQ(card.sessionsEnded(), 1);
}

}  // namespace
}  // namespace lumid::card::test
