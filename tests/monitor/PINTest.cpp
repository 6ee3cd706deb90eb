// The "pinTriesCheck" setting, the tries count a read publishes, and the PIN change on the virtual card.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QSettings>
#include <QSignalSpy>
#include <filesystem>

#include "MonitorFixture.hpp"
#include "lumid/card/SerbianIDCard.hpp"
#include "lumid/monitor/PinTriesSetting.hpp"

namespace lumid::monitor::test {
namespace {

using Status = CardMonitor::Status;
using Failure = std::optional<std::string>;

TEST(PinTriesSetting, IsOffUnlessTurnedOnAndStaysInTheTemporaryHome) {
    QSettings stored(QSettings::NativeFormat, QSettings::UserScope, "lumid", "lumid");
    // An earlier run or test may have left the key behind; removing it makes the first check
    // really cover an absent setting.
    stored.remove("pinTriesCheck");
    stored.sync();
    EXPECT_FALSE(pinTriesCheck()) << "absent";
    setPinTriesCheck(true);
    EXPECT_TRUE(pinTriesCheck());
    // Writes out what is pending and reads the file again, so the value checked next is the one
    // that was stored.
    stored.sync();
    EXPECT_TRUE(stored.value("pinTriesCheck").toBool());
    setPinTriesCheck(false);
    EXPECT_FALSE(pinTriesCheck());

    const std::filesystem::path home = getenv("HOME");
    // The trailing slash keeps a sibling directory whose name merely begins with the home's name
    // from matching.
    EXPECT_TRUE(stored.fileName().startsWith(QString::fromStdString(home.string() + "/")))
        << stored.fileName().toStdString();
}

// Asks the card over a channel of its own, so the answer does not depend on what the monitor
// published. The application is selected first, within the same session as the question.
std::optional<int> triesOnCard(card::Slot& slot) {
    const auto channel = slot.makeSmartCard();
    card::SerbianIDCard idCard(*channel);
    return channel->withSession([&] {
        idCard.selectApplication();
        return idCard.pinTriesLeft();
    });
}

struct TriesCase {
    std::string name;
    bool settingOn;
    int triesOnCard;
    // Empty means that no count is published, which differs from 0, the count of a blocked card.
    std::optional<int> published;
};

class TriesRead : public MonitorTest, public ::testing::WithParamInterface<TriesCase> {};

TEST_P(TriesRead, OnlyWithTheSettingOn) {
    // Set before the card is inserted, because the read that follows decides by it whether to ask
    // for the count.
    setPinTriesCheck(GetParam().settingOn);
    const auto reader = readers_->addReader("Reader A");
    auto& monitor = start();
    sim::CardProfile profile;
    profile.triesLeft = GetParam().triesOnCard;
    const auto card = insertAndRead(*reader, profile);
    EXPECT_EQ(monitor.status(), Status::ready());
    EXPECT_EQ(monitor.pinTriesLeft(), GetParam().published);

    // The monitor's read came before this query. Had its question used up a try, the LastTry row
    // would find 0 here instead of 1.
    EXPECT_EQ(triesOnCard(*reader), GetParam().triesOnCard) << "asking costs no try";
}

INSTANTIATE_TEST_SUITE_P(Tries, TriesRead,
                         ::testing::Values(TriesCase{"Off", false, 3, std::nullopt},
                                           TriesCase{"AllTries", true, 3, 3},
                                           TriesCase{"LastTry", true, 1, 1},
                                           TriesCase{"Blocked", true, 0, 0}),
                         [](const auto& test) { return test.param.name; });

TEST_F(MonitorTest, TurningTheSettingOnWhileReadyReadsTheCardAgainAndOffDropsTheCount) {
    const auto reader = readers_->addReader("Reader A");
    auto& monitor = start();
    insertAndRead(*reader);
    ASSERT_EQ(monitor.pinTriesLeft(), std::nullopt);

    // Created after the first read, so it counts only changes caused by switching the setting.
    const QSignalSpy statusChanges(&monitor, &CardMonitor::statusChanged);
    setPinTriesCheck(true);
    monitor.pinTriesCheckChanged();
    // The manual clock has not moved since the switch, so a job that had to wait for a timer would
    // not be pending yet.
    ASSERT_EQ(background_.pending(), 1u) << "at once, without the delay";
    runBackground();
    EXPECT_EQ(monitor.pinTriesLeft(), 3);
    EXPECT_EQ(monitor.status(), Status::ready());
    EXPECT_EQ(statusChanges.count(), 0);

    setPinTriesCheck(false);
    monitor.pinTriesCheckChanged();
    // The count goes within the call itself: no job has run and no event was delivered in between.
    EXPECT_EQ(monitor.pinTriesLeft(), std::nullopt);
    EXPECT_EQ(background_.pending(), 0u);

    // A later read of the card leaves the count out.
    reader->remove();
    // Delivers the removal before the next card goes in, so the monitor sees two separate events.
    settle();
    insertAndRead(*reader);
    EXPECT_EQ(monitor.pinTriesLeft(), std::nullopt);
}

TEST_F(MonitorTest, TurningTheSettingOnWithoutAReadyCardDoesNotTouchTheCard) {
    const auto reader = readers_->addReader("Reader A");
    auto& monitor = start();
    const auto card = makeCard();
    reader->insert(card);
    settle();
    // The status already says reading while the read still waits for the clock. Nothing is pending
    // and the card has answered no command, so the zeros below show that the switch added no work.
    ASSERT_EQ(monitor.status(), Status::reading());
    setPinTriesCheck(true);
    monitor.pinTriesCheckChanged();
    EXPECT_EQ(background_.pending(), 0u);
    EXPECT_EQ(card->commandCount(), 0u);
    EXPECT_EQ(monitor.pinTriesLeft(), std::nullopt);
}

// Collects a PIN change's outcome and the thread it came on.
struct Outcome {
    // The callback points at this object, which must therefore outlive the change. Results
    // accumulate, so one Outcome can serve several changes; an empty Failure stands for success.
    CardMonitor::PINChangeCompletion completion() {
        return [this](const Failure& failure) {
            results.push_back(failure);
            threads.push_back(std::this_thread::get_id());
        };
    }
    std::vector<Failure> results;
    std::vector<std::thread::id> threads;
};

// True only for 0x9000, the ISO 7816 status word for success. The check presents the PIN to the
// card, so a wrong one would cost a try.
bool acceptsPIN(card::Slot& slot, std::string_view pin) {
    const auto channel = slot.makeSmartCard();
    channel->setSensitive(true);
    card::SerbianIDCard idCard(*channel);
    return channel->withSession([&] {
        idCard.selectApplication();
        return idCard.verifyPINStatus(pin) == 0x9000;
    });
}

TEST_F(MonitorTest, ChangePINOnTheCardInTheReaderLeavesThePublishedStateAlone) {
    setPinTriesCheck(true);
    const auto reader = readers_->addReader("Reader A");
    auto& monitor = start();
    const auto card = insertAndRead(*reader);
    // Attached after the first read, so it records only the commands of the PIN change; the
    // command count below is taken at the same point for the same reason.
    const CardThreads cardThreads(*card);
    const auto commandsBefore = card->commandCount();

    QSignalSpy status(&monitor, &CardMonitor::statusChanged);
    QSignalSpy tries(&monitor, &CardMonitor::pinTriesLeftChanged);
    QSignalSpy certificates(&monitor, &CardMonitor::certificatesChanged);
    Outcome outcome;
    monitor.changePIN("1234", "56789012", outcome.completion());
    // The completion must not run inside changePIN. Callers can rely on the call returning first,
    // whatever the outcome.
    EXPECT_TRUE(outcome.results.empty()) << "asynchronous";
    EXPECT_EQ(card->commandCount(), commandsBefore) << "nothing sent from the main thread";
    runBackground();

    ASSERT_EQ(outcome.results, std::vector<Failure>{std::nullopt});
    // The work runs on a background thread, yet its outcome has to come back on the thread that
    // asked.
    EXPECT_EQ(outcome.threads, std::vector{std::this_thread::get_id()});
    for (const auto& thread : cardThreads.threads()) EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_EQ(status.count() + tries.count() + certificates.count(), 0);
    EXPECT_EQ(background_.pending(), 0u) << "no new read";
    // This comes after the thread check because acceptsPIN talks to the card from the test's
    // thread, and the observer would record those commands too.
    EXPECT_TRUE(acceptsPIN(*reader, "56789012"));
}

struct PINFailureCase {
    std::string name;
    int triesOnCard;
    std::string oldPIN;
    std::string newPIN;
    std::string shown;
};

class PINChangeFailure : public MonitorTest, public ::testing::WithParamInterface<PINFailureCase> {};

TEST_P(PINChangeFailure, ShowsTheCardLayersText) {
    const auto& expected = GetParam();
    const auto reader = readers_->addReader("Reader A");
    auto& monitor = start();
    sim::CardProfile profile;
    profile.triesLeft = expected.triesOnCard;
    insertAndRead(*reader, profile);
    Outcome outcome;
    monitor.changePIN(expected.oldPIN, expected.newPIN, outcome.completion());
    runBackground();
    EXPECT_EQ(outcome.results, std::vector<Failure>{expected.shown});
    // A refused PIN change is reported through the completion alone; the card remains usable and
    // its status stays ready.
    EXPECT_EQ(monitor.status(), Status::ready());
}

// A wrong PIN with 3 tries leaves 2, which the text names. With 1 try it leaves 0, so the blocked
// text appears at once, and with 0 even the right PIN gets that text. "12a4" has an allowed length
// but contains a letter, and "123" is one digit short.
INSTANTIATE_TEST_SUITE_P(
    Failures, PINChangeFailure,
    ::testing::Values(
        PINFailureCase{"WrongPIN", 3, "4321", "5678", "Pogrešan PIN. Preostalo pokušaja: 2."},
        PINFailureCase{"WrongPINOnTheLastTry", 1, "4321", "5678",
                       "PIN je blokiran. Deblokada se radi u policijskoj upravi."},
        PINFailureCase{"Blocked", 0, "1234", "5678",
                       "PIN je blokiran. Deblokada se radi u policijskoj upravi."},
        PINFailureCase{"NewPINWithALetter", 3, "1234", "12a4", "PIN mora imati od 4 do 8 cifara."},
        PINFailureCase{"CurrentPINTooShort", 3, "123", "5678", "PIN mora imati od 4 do 8 cifara."}),
    [](const auto& test) { return test.param.name; });

struct ChangeTriesCase {
    std::string name;
    bool settingOn;
    int triesOnCard;
    std::string oldPIN;
    std::optional<int> shown;  // pinTriesLeft after the change
};

class PINChangeTries : public MonitorTest, public ::testing::WithParamInterface<ChangeTriesCase> {};

TEST_P(PINChangeTries, TheCardsAnswerReplacesTheShownCountWithTheSettingOn) {
    const auto& row = GetParam();
    setPinTriesCheck(row.settingOn);
    const auto reader = readers_->addReader("Reader A");
    auto& monitor = start();
    sim::CardProfile profile;
    profile.triesLeft = row.triesOnCard;
    insertAndRead(*reader, profile);
    Outcome outcome;
    monitor.changePIN(row.oldPIN, "5678", outcome.completion());
    runBackground();
    // The rows mix successes and failures, so only the arrival of one outcome is checked here, not
    // its text.
    ASSERT_EQ(outcome.results.size(), 1u);
    EXPECT_EQ(monitor.pinTriesLeft(), row.shown);
    EXPECT_EQ(monitor.status(), Status::ready());
}

// A wrong PIN lowers the count by one, 3 to 2, 2 to 1 and 1 to 0, while the right one restores it
// from 2 to 3. With the setting off the count stays empty even though the card's answer carries
// one.
INSTANTIATE_TEST_SUITE_P(Tries, PINChangeTries,
                         ::testing::Values(ChangeTriesCase{"WrongPIN", true, 3, "4321", 2},
                                           ChangeTriesCase{"WrongPINLeavesTheLastTry", true, 2, "4321", 1},
                                           ChangeTriesCase{"WrongPINOnTheLastTry", true, 1, "4321", 0},
                                           ChangeTriesCase{"RightPINGivesAllTriesBack", true, 2, "1234", 3},
                                           // Refused before the card: the count stays as read.
                                           ChangeTriesCase{"CurrentPINTooShort", true, 2, "123", 2},
                                           ChangeTriesCase{"SettingOff", false, 3, "4321", std::nullopt}),
                         [](const auto& test) { return test.param.name; });

TEST_F(MonitorTest, PINChangeTriesOfAPulledCardAreNotShown) {
    setPinTriesCheck(true);
    const auto reader = readers_->addReader("Reader A");
    auto& monitor = start();
    insertAndRead(*reader);
    Outcome outcome;
    monitor.changePIN("4321", "5678", outcome.completion());
    // The reader reports the card gone while the change still reaches it.
    reader->announce(card::SlotState::empty);
    // Delivers the empty state before the job runs, so the monitor already regards the card as
    // gone when the answer comes back.
    settle();
    runBackground();
    // The change still reached the card and its caller is told of the 2 tries left, but that count
    // must not be published for a card that is no longer shown.
    EXPECT_EQ(outcome.results, std::vector<Failure>{"Pogrešan PIN. Preostalo pokušaja: 2."});
    EXPECT_EQ(monitor.pinTriesLeft(), std::nullopt);
}

TEST_F(MonitorTest, ChangePINWithoutACardIsUnsupported) {
    const std::string unsupported = "Kartica nije podržana (nije Gemalto lična karta MUP-a).";
    auto& monitor = start();
    Outcome outcome;
    monitor.changePIN("1234", "5678", outcome.completion());
    EXPECT_TRUE(outcome.results.empty()) << "asynchronous even without a reader";
    runBackground();

    readers_->addReader("Reader A");
    settle();
    monitor.changePIN("1234", "5678", outcome.completion());
    runBackground();
    // The first entry comes from having no reader at all and the second from an empty reader; both
    // give the same text.
    EXPECT_EQ(outcome.results, (std::vector<Failure>{unsupported, unsupported}));
}

TEST_F(MonitorTest, WorkFinishingAfterTheMonitorIsGoneIsDropped) {
    tokens_->set({tokenPrefix() + ":A1"});
    const auto reader = readers_->addReader("Reader A");
    auto& monitor = start();
    reader->insert(makeCard());
    settle();
    // Lets the delay before the card read run out, so that its job is handed over as well.
    clock_->advance(1500ms);
    Outcome outcome;
    monitor.changePIN("1234", "5678", outcome.completion());
    monitor.runSelfTest();
    ASSERT_EQ(background_.pending(), 3u);
    // The monitor goes while all three jobs are still waiting. They run afterwards and must
    // neither touch it nor call the completion.
    monitor_.reset();
    runBackground();
    // Gives any timer left over from the destroyed monitor the chance to fire.
    clock_->advance(6000ms);
    EXPECT_TRUE(outcome.results.empty());
    // Shows that the empty outcome is not simply due to jobs that never ran.
    EXPECT_EQ(probedTokens_.size(), 1u) << "the work itself ran";
}

}  // namespace
}  // namespace lumid::monitor::test
