// The PIN's retry counter as a host sees it through VERIFY and CHANGE REFERENCE DATA.
#include <gtest/gtest.h>

#include "SimTestSupport.hpp"

namespace lumid::sim::test {
namespace {

// The actions a step can take on the card; reset also selects the application again.
enum class Op { verify, triesLeft, change, reset };

// One action and the status word it must give. The PIN pointers are null where the action does not
// use them.
struct Step {
    Op op;
    const char* pin;     // VERIFY's PIN, or the old PIN of a change
    const char* newPIN;  // changes only
    std::uint16_t sw;
};

Step verify(const char* pin, std::uint16_t sw) {
    return {Op::verify, pin, nullptr, sw};
}
Step triesLeft(std::uint16_t sw) {
    return {Op::triesLeft, nullptr, nullptr, sw};
}
Step change(const char* oldPIN, const char* newPIN, std::uint16_t sw) {
    return {Op::change, oldPIN, newPIN, sw};
}
// A power cycle, after which the host selects the application again.
Step powerCycle() {
    // The status belongs to the SELECT that follows the reset, as the reset itself gives none.
    return {Op::reset, nullptr, nullptr, 0x9000};
}

// A starting PIN and counter for a new card, and the steps run on it in order.
struct PINCase {
    const char* name;
    std::string pin;
    int triesLeft;
    std::vector<Step> steps;
};

class PINCounter : public ::testing::TestWithParam<PINCase> {};

// All steps of a case share one card, so each expected status depends on the steps before it. A
// mismatch does not stop the loop, and one wrong count can make later steps fail too; the first
// step reported is the one to look at.
TEST_P(PINCounter, FollowsTheSteps) {
    CardProfile profile;
    profile.pin = GetParam().pin;
    profile.triesLeft = GetParam().triesLeft;
    const auto card = makeCard(profile);
    Terminal terminal(*card);
    ASSERT_EQ(terminal.selectPKCS15().sw, 0x9000);

    for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
        const auto& step = GetParam().steps[i];
        Answer answer;
        switch (step.op) {
            case Op::verify:
                answer = terminal.verify(step.pin);
                break;
            case Op::triesLeft:
                answer = terminal.triesLeft();
                break;
            case Op::change:
                answer = terminal.changePIN(step.pin, step.newPIN);
                break;
            case Op::reset:
                // The reset drops the selected application, and the PIN commands answer 6A88
                // without it, so it is selected again before the next step.
                card->reset();
                answer = terminal.selectPKCS15();
                break;
        }
        // Steps are numbered from 1. std::hex comes after the step number, so only the status word
        // is printed in hexadecimal.
        EXPECT_EQ(answer.sw, step.sw) << "step " << i + 1 << std::hex << ": got " << answer.sw;
        EXPECT_TRUE(answer.data.empty());
    }
}

// In 63Cx the last digit is the number of tries left. Starting from 3, two wrong PINs give 63C2
// and 63C1, asking for the count spends nothing, and the right PIN restores all three. While the
// PIN is verified the query answers 9000, so a power cycle is needed to see 63C3. The third wrong
// PIN in a row answers 63C0; from then on the answer is 6983, even for the right PIN and after a
// power cycle. A wrong old PIN in a change costs a try just like a wrong VERIFY, and a refused new
// PIN leaves the old one valid.
INSTANTIATE_TEST_SUITE_P(
    VirtualCard, PINCounter,
    ::testing::Values(
        PINCase{"WrongPINsCountDownAndTheRightOneRestores",
                "1234",
                3,
                {verify("9999", 0x63C2), verify("1111", 0x63C1), triesLeft(0x63C1), verify("1234", 0x9000),
                 triesLeft(0x9000), powerCycle(), triesLeft(0x63C3)}},
        PINCase{"BlocksAtZero",
                "1234",
                3,
                {verify("9999", 0x63C2), verify("9999", 0x63C1), verify("9999", 0x63C0), triesLeft(0x6983),
                 verify("1234", 0x6983), change("1234", "5678", 0x6983), powerCycle(), triesLeft(0x6983)}},
        PINCase{"ProfileWithOneTryLeft",
                "1234",
                1,
                {triesLeft(0x63C1), verify("0000", 0x63C0), triesLeft(0x6983)}},
        PINCase{"ProfileBlocked", "1234", 0, {triesLeft(0x6983), verify("1234", 0x6983)}},
        PINCase{"ProfileRightPINRestoresAllTries",
                "1234",
                1,
                {verify("1234", 0x9000), powerCycle(), triesLeft(0x63C3)}},
        PINCase{"WrongPINForgetsTheVerification",
                "1234",
                3,
                {verify("1234", 0x9000), verify("0000", 0x63C2), triesLeft(0x63C2)}},
        PINCase{"PowerCycleKeepsTheCounter",
                "1234",
                3,
                {verify("0000", 0x63C2), powerCycle(), triesLeft(0x63C2)}},
        PINCase{"EightDigits", "12345678", 3, {verify("1234", 0x63C2), verify("12345678", 0x9000)}},
        PINCase{"PaddingIsPartOfThePIN", "1234", 3, {verify("12340", 0x63C2), verify("1234", 0x9000)}},
        PINCase{"ChangeWithAWrongOldPINCostsATry",
                "1234",
                3,
                {change("0000", "5678", 0x63C2), verify("5678", 0x63C1), verify("1234", 0x9000)}},
        PINCase{"ChangeReplacesThePIN",
                "1234",
                3,
                {change("1234", "56789012", 0x9000), powerCycle(), verify("1234", 0x63C2),
                 verify("56789012", 0x9000)}},
        PINCase{"ChangeRefusesAShortNewPIN",
                "1234",
                3,
                {change("1234", "12", 0x6A80), powerCycle(), verify("1234", 0x9000)}},
        PINCase{"ChangeRefusesANewPINWithALetter",
                "1234",
                3,
                {change("1234", "12a4", 0x6A80), powerCycle(), verify("1234", 0x9000)}}),
    CaseName{});

// A raw APDU, sent with or without the application selected, and the status word that must refuse
// it.
struct PINCommandCase {
    const char* name;
    bool selectApplication;
    const char* apdu;
    std::uint16_t sw;
};

class PINCommands : public ::testing::TestWithParam<PINCommandCase> {};

TEST_P(PINCommands, AreRefusedWhenMalformed) {
    const auto card = makeCard();
    Terminal terminal(*card);
    if (GetParam().selectApplication) {
        ASSERT_EQ(terminal.selectPKCS15().sw, 0x9000);
    }
    EXPECT_EQ(terminal.send(GetParam().apdu).sw, GetParam().sw);
    // Selects the application in every case, since some rows start without it and the counter
    // cannot be read otherwise. The 63C3 below also shows that the refused command did not verify
    // the PIN, as a verified PIN would answer 9000.
    EXPECT_EQ(terminal.selectPKCS15().sw, 0x9000);
    EXPECT_EQ(terminal.triesLeft().sw, 0x63C3) << "no try was spent";
}

// The VERIFY rows carry the correct PIN, the digits 31 32 33 34 filled with zeros to 8 bytes, so
// the refusal cannot come from a wrong PIN. A change takes the old and the new PIN, 8 bytes each:
// 16 in all, or Lc 10, which makes 15 bytes (0F) a length error. An unknown reference in P2 and an
// unselected application both answer 6A88, while a nonzero P1 answers 6A86.
INSTANTIATE_TEST_SUITE_P(
    VirtualCard, PINCommands,
    ::testing::Values(
        PINCommandCase{"OutsideThePKCS15Application", false, "00 20 00 80 08 31 32 33 34 00 00 00 00",
                       0x6A88},
        PINCommandCase{"OtherReference", true, "00 20 00 81 08 31 32 33 34 00 00 00 00", 0x6A88},
        PINCommandCase{"P1NotZero", true, "00 20 01 80 08 31 32 33 34 00 00 00 00", 0x6A86},
        PINCommandCase{"SevenBytes", true, "00 20 00 80 07 31 32 33 34 00 00 00", 0x6700},
        PINCommandCase{"ChangeWithFifteenBytes", true,
                       "00 24 00 80 0F 31 32 33 34 00 00 00 00 35 36 37 38 00 00 00", 0x6700},
        PINCommandCase{"ChangeOutsideTheApplication", false,
                       "00 24 00 80 10 31 32 33 34 00 00 00 00 35 36 37 38 00 00 00 00", 0x6A88}),
    CaseName{});

}  // namespace
}  // namespace lumid::sim::test
