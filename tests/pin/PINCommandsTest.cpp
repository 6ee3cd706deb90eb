// lumid-cli tries and change-pin against the virtual card through pcscd, with the PINs on standard input.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "Process.hpp"
#include "VirtualReader.hpp"

namespace lumid::e2e {
namespace {

// Runs one lumid-cli command on the test reader, with `input` as its standard input. For
// change-pin that is three lines: the current PIN, the new one and its repetition.
ProcessResult cli(const std::string& command, const std::string& input = {}) {
    return runProcess({LUMID_CLI_PATH, command, "--reader", readerName}, {}, input);
}

// Asks the card through a separate run of the program. Output that is not JSON or a null counter
// gives nullopt, so a comparison with a number fails instead of throwing.
std::optional<int> triesLeft() {
    const auto result = cli("tries");
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    const auto json = nlohmann::json::parse(result.out, nullptr, false);
    if (json.is_discarded() || json["pinTriesLeft"].is_null()) return std::nullopt;
    return json["pinTriesLeft"].get<int>();
}

using PINCommands = RealStack;

TEST_F(PINCommands, TriesReportsTheCardsCounter) {
    // Two is not the counter the default card starts with, so a fixed answer of 3 would not pass.
    insertVirtualCard({{"triesLeft", 2}});
    EXPECT_EQ(triesLeft(), 2);
}

TEST_F(PINCommands, ChangedPINReplacesTheOldOne) {
    insertVirtualCard();
    const auto changed = cli("change-pin", "1234\n56789\n56789\n");
    ASSERT_EQ(changed.exitStatus, 0) << changed.err;
    EXPECT_EQ(changed.out, "PIN je promenjen.\n");
    // The old PIN is refused now and the new one changes it back.
    const auto withOld = cli("change-pin", "1234\n1234\n1234\n");
    EXPECT_EQ(withOld.exitStatus, 1);
    // The refused attempt costs one of the three tries; the successful change that follows sets
    // the counter back to 3, which the last check confirms.
    EXPECT_EQ(withOld.err, "Pogrešan PIN. Preostalo pokušaja: 2.\n");
    const auto back = cli("change-pin", "56789\n1234\n1234\n");
    EXPECT_EQ(back.exitStatus, 0) << back.err;
    EXPECT_EQ(triesLeft(), 3);
}

// One refused change: the card's counter before it, what is typed, and what must come out.
// `message` leaves out the final newline, and `name` becomes part of the test's name, so it may
// hold letters and digits but no spaces.
struct RefusalCase {
    std::string name;
    int cardTries;
    std::string input;
    int exitStatus;
    std::string message;
    // Tells whether the card counted an attempt: it is one below cardTries after a wrong PIN and
    // equal to it when no try was used up.
    int triesAfter;
};

class PINChangeRefusals : public RealStack, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(PINChangeRefusals, ShowTheirTextAndChangeNothingElse) {
    const auto& refusal = GetParam();
    insertVirtualCard({{"triesLeft", refusal.cardTries}});
    const auto result = cli("change-pin", refusal.input);
    EXPECT_EQ(result.exitStatus, refusal.exitStatus);
    // The whole error output is compared, so an extra line fails the test as well.
    EXPECT_EQ(result.err, refusal.message + "\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(triesLeft(), refusal.triesAfter);
}

// The statuses separate two kinds of refusal: 64 for entries that are incomplete or whose new PIN
// is unfit, 1 for the rest. One wrong PIN takes the counter from 3 to 2, but from 1 to 0 it brings
// the text for a blocked card. NoCurrentPINAndShortNewPIN holds two mistakes and fixes which is
// reported first.
INSTANTIATE_TEST_SUITE_P(
    Cases, PINChangeRefusals,
    ::testing::Values(
        RefusalCase{"WrongCurrentPIN", 3, "4321\n5678\n5678\n", 1, "Pogrešan PIN. Preostalo pokušaja: 2.", 2},
        RefusalCase{"LastTry", 1, "4321\n5678\n5678\n", 1,
                    "PIN je blokiran. Deblokada se radi u policijskoj upravi.", 0},
        RefusalCase{"BlockedCard", 0, "1234\n5678\n5678\n", 1,
                    "PIN je blokiran. Deblokada se radi u policijskoj upravi.", 0},
        RefusalCase{"CurrentPINNotDigits", 3, "12a4\n5678\n5678\n", 1, "PIN mora imati od 4 do 8 cifara.", 3},
        // Entry mistakes are caught before the card is asked anything.
        RefusalCase{"ConfirmationDiffers", 3, "1234\n5678\n5679\n", 64, "Ponovljeni PIN nije isti kao novi.",
                    3},
        RefusalCase{"NewPINTooShort", 3, "1234\n567\n567\n", 64, "Novi PIN mora imati od 4 do 8 cifara.", 3},
        RefusalCase{"NoCurrentPIN", 3, "\n5678\n5678\n", 64, "Trenutni PIN nije unet.", 3},
        RefusalCase{"NoCurrentPINAndShortNewPIN", 3, "\n567\n567\n", 64, "Trenutni PIN nije unet.", 3},
        RefusalCase{"InputEnds", 3, "1234\n5678\n", 64, "PIN nije unet.", 3}),
    [](const auto& testCase) { return testCase.param.name; });

}  // namespace
}  // namespace lumid::e2e
