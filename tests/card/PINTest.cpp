// PIN encoding, the PIN commands and the mapping of their status words.
#include <gtest/gtest.h>

#include "ScriptedCard.hpp"
#include "TestSupport.hpp"
#include "lumid/card/SerbianIDCard.hpp"

namespace lumid::card::test {
namespace {

struct PaddedCase {
    const char* pin;
    const char* padded;
};

class PaddedPIN : public ::testing::TestWithParam<PaddedCase> {};

// The digits are sent as ASCII and filled with zero bytes to a length of eight: "567890" becomes
// 35 36 37 38 39 30 00 00. The digit 0 is 0x30, so "0000" stays distinct from the fill. An
// eight-digit PIN has no fill at all.
TEST_P(PaddedPIN, DigitsFollowedByZeroFill) {
    EXPECT_EQ(toHex(SerbianIDCard::paddedPIN(GetParam().pin).view(), true), GetParam().padded);
}

INSTANTIATE_TEST_SUITE_P(Valid, PaddedPIN,
                         ::testing::Values(PaddedCase{"1234", "31 32 33 34 00 00 00 00"},
                                           PaddedCase{"0000", "30 30 30 30 00 00 00 00"},
                                           PaddedCase{"567890", "35 36 37 38 39 30 00 00"},
                                           PaddedCase{"12345678", "31 32 33 34 35 36 37 38"}));

// The parameter is a std::string because one of the values contains a zero byte, which a C string
// would cut off.
class BadPIN : public ::testing::TestWithParam<std::string> {};

// The card has no scripted steps, so the format must be rejected before any command goes out; a
// malformed PIN must not cost the holder an attempt. In the last operation the old PIN is well
// formed and only the new one is bad, which means changePIN has to check both before it verifies
// the old one.
TEST_P(BadPIN, IsAFormatErrorAndNothingIsSent) {
    const std::string& pin = GetParam();
    ScriptedCard card{};
    SerbianIDCard idCard{card};
    for (const auto& operation : std::initializer_list<std::function<void()>>{
             [&] { SerbianIDCard::paddedPIN(pin); }, [&] { idCard.verifyPIN(pin); },
             [&] { idCard.verifyPINStatus(pin); }, [&] { idCard.changePIN(pin, "1234"); },
             [&] { idCard.changePIN("1234", pin); }}) {
        const auto error = thrownIDCardError(operation);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), IDCardError::Kind::pinFormat);
        EXPECT_EQ(error->errorDescription(), "PIN mora imati od 4 do 8 cifara.");
    }
}

// "12:4" and "12/4" use the characters just after 9 and just before 0 in ASCII, catching a range
// check that is off by one. The explicit length 4 keeps the zero byte, so that value has an
// acceptable length and fails only on its content. The last two hold non-ASCII digits with byte
// counts of 8 and 6, again within the limits. \x34 is an escape because a plain 4 would be joined
// to \x93.
INSTANTIATE_TEST_SUITE_P(Invalid, BadPIN,
                         ::testing::Values("", "123", "123456789", "12a4", "12 4", "12:4", "12/4", " 1234",
                                           "-123", std::string("123\0", 4),
                                           "\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4", "12\xEF\xBC\x93\x34"));

// The data length is 08 whatever the number of digits, so the command does not reveal the PIN's
// length there.
TEST(VerifyPIN, SendsThePaddedPINToReference80) {
    ScriptedCard card{{"00 20 00 80 08 31 32 33 34 00 00 00 00", "90 00"},
                      {"00 20 00 80 08 31 32 33 34 35 36 37 38", "90 00"}};
    SerbianIDCard idCard{card};
    idCard.verifyPIN("1234");
    idCard.verifyPIN("12345678");
}

struct PINStatusCase {
    std::uint16_t sw;
    std::optional<IDCardError::Kind> kind;  // nothing: success
    std::string description;
    // Filled only when the status word carries a usable count. A blocked PIN has none, although
    // its count would be zero.
    std::optional<int> remaining;
};

class VerifyPINStatus : public ::testing::TestWithParam<PINStatusCase> {};

// The same exchange is scripted twice because the PIN is sent twice: verifyPINStatus hands back
// the raw status word without throwing, and verifyPIN turns it into an error. On a real card each
// wrong call would use up an attempt.
TEST_P(VerifyPINStatus, IsMappedByCheckPINStatusWithContextVerify) {
    const auto& c = GetParam();
    ScriptedCard card{{bytesFromHex("00 20 00 80 08 31 32 33 34 00 00 00 00"), answer({}, c.sw)},
                      {bytesFromHex("00 20 00 80 08 31 32 33 34 00 00 00 00"), answer({}, c.sw)}};
    SerbianIDCard idCard{card};
    EXPECT_EQ(idCard.verifyPINStatus("1234"), c.sw);
    // A success has no error to inspect, so the test ends here.
    if (!c.kind) {
        EXPECT_NO_THROW(idCard.verifyPIN("1234"));
        return;
    }
    const auto error = thrownIDCardError([&] { idCard.verifyPIN("1234"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), *c.kind);
    EXPECT_EQ(error->errorDescription(), c.description);
    EXPECT_EQ(error->remainingAttempts(), c.remaining);
}

using Kind = IDCardError::Kind;

// In 63Cx the last digit is the number of attempts left, so 63C2 gives 2 and 63CF gives 15. Zero
// attempts mean blocked, as does 6983. 6300 and 63D2 are still a wrong PIN, but D2 must not be
// read as a count. 62C2 shows that the first byte is checked too. 6982 stays a plain status error
// here, while readEIDFile reports it as authenticationNeeded.
INSTANTIATE_TEST_SUITE_P(
    StatusWords, VerifyPINStatus,
    ::testing::Values(
        PINStatusCase{0x9000, std::nullopt, "", std::nullopt},
        PINStatusCase{0x63C2, Kind::pinIncorrect, "Pogrešan PIN. Preostalo pokušaja: 2.", 2},
        PINStatusCase{0x63C1, Kind::pinIncorrect, "Pogrešan PIN. Preostalo pokušaja: 1.", 1},
        PINStatusCase{0x63CF, Kind::pinIncorrect, "Pogrešan PIN. Preostalo pokušaja: 15.", 15},
        PINStatusCase{0x6300, Kind::pinIncorrect, "Pogrešan PIN.", std::nullopt},
        PINStatusCase{0x63D2, Kind::pinIncorrect, "Pogrešan PIN.", std::nullopt},
        PINStatusCase{0x63C0, Kind::pinBlocked, "PIN je blokiran. Deblokada se radi u policijskoj upravi.",
                      std::nullopt},
        PINStatusCase{0x6983, Kind::pinBlocked, "PIN je blokiran. Deblokada se radi u policijskoj upravi.",
                      std::nullopt},
        PINStatusCase{0x6700, Kind::status, "Kartica je vratila grešku 0x6700 (verify).", std::nullopt},
        PINStatusCase{0x6982, Kind::status, "Kartica je vratila grešku 0x6982 (verify).", std::nullopt},
        PINStatusCase{0x62C2, Kind::status, "Kartica je vratila grešku 0x62C2 (verify).", std::nullopt}));

// checkPINStatus is static and needs no card, so callers can use it on any status word they
// already hold.
TEST(CheckPINStatus, CarriesTheCallersContext) {
    const auto error = thrownIDCardError([] { SerbianIDCard::checkPINStatus(0x6A80, "change pin"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->statusWord(), 0x6A80);
    EXPECT_EQ(error->context(), "change pin");
}

// A lost connection says nothing about the PIN, so it must not be turned into an IDCardError such
// as pinIncorrect.
TEST(VerifyPIN, TransmissionFailurePassesThrough) {
    ScriptedCard card{{"00 20 00 80 08 31 32 33 34 00 00 00 00", transmissionFailure}};
    EXPECT_THROW(SerbianIDCard(card).verifyPIN("1234"), TransmissionError);
}

struct TriesCase {
    std::uint16_t sw;
    std::optional<int> tries;
};

class PINTriesLeft : public ::testing::TestWithParam<TriesCase> {};

// VERIFY without data asks for the state of the PIN and submits no guess. The status word is read
// as an answer here, so a count or a block is returned and not thrown.
TEST_P(PINTriesLeft, AsksWithAnEmptyVerify) {
    ScriptedCard card{{bytesFromHex("00 20 00 80"), answer({}, GetParam().sw)}};
    EXPECT_EQ(SerbianIDCard(card).pinTriesLeft(), GetParam().tries);
}

// Zero and nothing mean different things: 63C0 and 6983 report a blocked PIN as 0, while nullopt
// says that the card gave no count. 9000 belongs to the second group.
INSTANTIATE_TEST_SUITE_P(StatusWords, PINTriesLeft,
                         ::testing::Values(TriesCase{0x63C3, 3}, TriesCase{0x63C1, 1}, TriesCase{0x63CF, 15},
                                           TriesCase{0x63C0, 0}, TriesCase{0x6983, 0},
                                           TriesCase{0x9000, std::nullopt}, TriesCase{0x6A88, std::nullopt},
                                           TriesCase{0x6300, std::nullopt}, TriesCase{0x6982, std::nullopt}));

TEST(PINTriesLeft, TransmissionFailurePassesThrough) {
    ScriptedCard card{{"00 20 00 80", transmissionFailure}};
    EXPECT_THROW(SerbianIDCard(card).pinTriesLeft(), TransmissionError);
}

// The change command carries 16 bytes (10): the old and the new PIN, each padded to eight. The
// fixed width lets the card tell where the second one begins.
TEST(ChangePIN, VerifiesTheOldPINThenSendsOldAndNewPadded) {
    ScriptedCard card{{"00 20 00 80 08 31 32 33 34 00 00 00 00", "90 00"},
                      {"00 24 00 80 10 31 32 33 34 00 00 00 00 35 36 37 38 39 30 00 00", "90 00"}};
    SerbianIDCard(card).changePIN("1234", "567890");
}

// Only the VERIFY is scripted, so a wrong old PIN has to stop changePIN before the change command
// is sent. The count 2 comes from 63 C2.
TEST(ChangePIN, WrongOldPINStopsAfterVerify) {
    ScriptedCard card{{"00 20 00 80 08 31 32 33 34 00 00 00 00", "63 C2"}};
    const auto error = thrownIDCardError([&] { SerbianIDCard(card).changePIN("1234", "567890"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), IDCardError::Kind::pinIncorrect);
    EXPECT_EQ(error->remainingAttempts(), 2);
}

// In both rounds the old PIN is accepted and the change itself is refused. The second status word
// goes through the same mapping as VERIFY, but with its own context: 6A 80 becomes a status error
// naming "change pin", and 69 83 still means blocked.
TEST(ChangePIN, RefusedChangeIsMappedWithContextChangePIN) {
    ScriptedCard card{{"00 20 00 80 08 31 32 33 34 35 36 37 38", "90 00"},
                      {"00 24 00 80 10 31 32 33 34 35 36 37 38 31 32 33 34 00 00 00 00", "6A 80"},
                      {"00 20 00 80 08 31 32 33 34 35 36 37 38", "90 00"},
                      {"00 24 00 80 10 31 32 33 34 35 36 37 38 31 32 33 34 00 00 00 00", "69 83"}};
    SerbianIDCard idCard{card};
    const auto refused = thrownIDCardError([&] { idCard.changePIN("12345678", "1234"); });
    const auto blocked = thrownIDCardError([&] { idCard.changePIN("12345678", "1234"); });
    ASSERT_TRUE(refused && blocked);
    EXPECT_EQ(refused->errorDescription(), "Kartica je vratila grešku 0x6A80 (change pin).");
    EXPECT_EQ(blocked->kind(), IDCardError::Kind::pinBlocked);
}

}  // namespace
}  // namespace lumid::card::test
