// The token poll and the self test's state on the monitor; the probe itself is a function of the test.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "MonitorFixture.hpp"
#include "lumid/monitor/PinTriesSetting.hpp"

namespace lumid::monitor::test {
namespace {

using Status = CardMonitor::Status;

// Joins the prefix and a card part, so ourToken("A1") gives the prefix, a colon and A1. Taking the
// prefix from tokenPrefix() keeps the tests valid if it changes. "A1" and "B2" serve as the tokens
// of two different cards.
std::string ourToken(const std::string& card) {
    return tokenPrefix() + ":" + card;
}

struct TokenCase {
    std::string name;
    std::vector<std::string> listed;
    std::optional<std::string> used;  // the token the self test runs on; none: no token is active
};

class TokenList : public MonitorTest, public ::testing::WithParamInterface<TokenCase> {};

// tokenActive() tells only that some token was found, so the test runs a self test and looks at
// the identifier the probe received. The list is set before start(), whose first poll has been
// applied by the time it returns.
TEST_P(TokenList, FirstIdentifierThatBeginsWithThePrefix) {
    tokens_->set(GetParam().listed);
    auto& monitor = start();
    EXPECT_EQ(monitor.tokenActive(), GetParam().used.has_value());
    monitor.runSelfTest();
    if (!GetParam().used) {
        EXPECT_EQ(background_.pending(), 0u) << "no token, no test";
        EXPECT_EQ(monitor.selfTest(), SelfTestState::idle());
        return;
    }
    EXPECT_EQ(monitor.selfTest(), SelfTestState::running());
    runBackground();
    EXPECT_EQ(probedTokens_, std::vector{*GetParam().used});
}

// PrefixNotAtTheStart contains the whole prefix further in, so searching for it anywhere in the
// identifier would wrongly accept it. In FirstOfOursAfterOthers the OpenSC entry is skipped, A1 is
// taken and B2 is left alone: the order of the list decides.
INSTANTIATE_TEST_SUITE_P(
    Tokens, TokenList,
    ::testing::Values(
        TokenCase{"None", {}, std::nullopt},
        TokenCase{"OtherModulesOnly", {"OpenSC:1234", "gnome-keyring:login"}, std::nullopt},
        TokenCase{"PrefixNotAtTheStart", {"other:" + ourToken("A1")}, std::nullopt},
        TokenCase{"Ours", {ourToken("A1")}, ourToken("A1")},
        TokenCase{"FirstOfOursAfterOthers", {"OpenSC:1234", ourToken("A1"), ourToken("B2")}, ourToken("A1")}),
    [](const auto& test) { return test.param.name; });

// A changed list shows at the next tick and not before: set at 0 ms, it is unseen at 1499 ms and
// found at 1500 ms. The later rounds show that the timer repeats and that the state follows the
// list both ways.
TEST_F(MonitorTest, TokenListIsPolledEveryOneAndAHalfSeconds) {
    auto& monitor = start();
    EXPECT_FALSE(monitor.tokenActive());
    tokens_->set({ourToken("A1")});
    clock_->advance(1499ms);
    runTokenPolls();
    EXPECT_FALSE(monitor.tokenActive());
    clock_->advance(1ms);
    runTokenPolls();
    EXPECT_TRUE(monitor.tokenActive());
    tokens_->set({});
    clock_->advance(1500ms);
    runTokenPolls();
    EXPECT_FALSE(monitor.tokenActive());
    tokens_->set({ourToken("A1")});
    clock_->advance(1500ms);
    runTokenPolls();
    EXPECT_TRUE(monitor.tokenActive());
}

TEST_F(MonitorTest, TokenPollsRunOffTheMainThreadOneAtATime) {
    tokens_->set({ourToken("A1")});
    auto& monitor = start();
    EXPECT_TRUE(monitor.tokenActive()) << "the first poll's list";

    clock_->advance(1500ms);
    tokens_->set({});
    EXPECT_EQ(tokenPolls_.pending(), 1u);
    EXPECT_TRUE(monitor.tokenActive()) << "nothing applied before the poll ends";
    // Three more ticks pass while the first poll is still waiting. Each one has to be skipped, so
    // the queue stays at 1 and not 4.
    clock_->advance(4500ms);
    EXPECT_EQ(tokenPolls_.pending(), 1u) << "a slow module gets no second poll piled on the first";
    runTokenPolls();
    EXPECT_FALSE(monitor.tokenActive());

    clock_->advance(1500ms);
    EXPECT_EQ(tokenPolls_.pending(), 1u) << "the next tick polls again";
    runTokenPolls();
    const auto callers = tokens_->callers();
    // At least the poll at the start, the one held back and the one after it. Without this minimum
    // the loop below could pass on an empty list.
    EXPECT_GE(callers.size(), 3u);
    for (const auto& thread : callers) EXPECT_NE(thread, std::this_thread::get_id());
}

TEST_F(MonitorTest, TokenListReadBeforeASlotEventIsDropped) {
    const auto reader = readers_->addReader("Reader A");
    auto& monitor = start();
    insertAndRead(*reader);
    ASSERT_EQ(monitor.status(), Status::ready());
    ASSERT_FALSE(monitor.tokenActive());

    // The module lists the card's token just as the card is pulled, before the list reaches the monitor.
    tokens_->set({ourToken("A1")});
    bool pulled = false;
    // Runs after each read of the list, inside the poll, so the card goes between reading the list
    // and applying it. The exchange returns false the first time and true afterwards, so later
    // polls do not pull the card again.
    tokens_->afterEachRead([&] {
        if (!std::exchange(pulled, true)) reader->remove();
    });
    clock_->advance(1500ms);
    // Runs this one poll and not the whole queue, so that the poll queued in response to the
    // dropped list can still be counted below.
    tokenPolls_.runFirst();
    settle();
    EXPECT_EQ(monitor.status(), Status::noCard());
    EXPECT_FALSE(monitor.tokenActive()) << "a list from before the card went";
    monitor.runSelfTest();
    EXPECT_EQ(background_.pending(), 0u) << "no test on a pulled card's token";
    EXPECT_EQ(tokenPolls_.pending(), 1u) << "the list is read again at once";

    // A list read after the event counts: the module has dropped the token by now.
    tokens_->set({});
    runTokenPolls();
    EXPECT_FALSE(monitor.tokenActive());
    tokens_->set({ourToken("B2")});
    clock_->advance(1500ms);
    runTokenPolls();
    EXPECT_TRUE(monitor.tokenActive());
}

// A null reader backend means no access, and the monitor then starts nothing: no repeating timer,
// and no poll in 6000 ms, which would be four periods. The public calls must be harmless too, even
// though our token is listed.
TEST_F(MonitorTest, WithoutSmartCardAccessNothingIsWatched) {
    tokens_->set({ourToken("A1")});
    auto& monitor = start(nullptr);
    EXPECT_EQ(monitor.status(), Status::noAccess());
    EXPECT_FALSE(monitor.tokenActive());
    EXPECT_EQ(clock_->repeatingTimers(), 0u);
    clock_->advance(6000ms);
    monitor.runSelfTest();
    monitor.pinTriesCheckChanged();
    settle();
    EXPECT_EQ(monitor.status(), Status::noAccess());
    EXPECT_FALSE(monitor.tokenActive());
    EXPECT_EQ(monitor.selfTest(), SelfTestState::idle());
    EXPECT_EQ(background_.pending(), 0u);
    EXPECT_EQ(tokenPolls_.pending(), 0u);
}

TEST_F(MonitorTest, SelfTestRunsOffTheMainThreadOneAtATime) {
    tokens_->set({ourToken("A1")});
    auto& monitor = start();
    const QSignalSpy changes(&monitor, &CardMonitor::selfTestChanged);
    monitor.runSelfTest();
    monitor.runSelfTest();
    EXPECT_EQ(monitor.selfTest(), SelfTestState::running());
    EXPECT_EQ(background_.pending(), 1u) << "a second press while running does nothing";
    EXPECT_TRUE(probedTokens_.empty()) << "the probe does not run on the main thread";
    runBackground();
    EXPECT_EQ(monitor.selfTest(), probeResult_);
    // Idle to running and running to the result. The second press must not have emitted a change
    // of its own.
    EXPECT_EQ(changes.count(), 2);
    ASSERT_EQ(probeThreads_.size(), 1u);
    EXPECT_NE(probeThreads_[0], std::this_thread::get_id());

    // A finished test can be run again.
    probeResult_ =
        SelfTestState::failed("PIN nije prihvaćen. Pažnja: posle 3 pogrešna pokušaja PIN se blokira.");
    monitor.runSelfTest();
    EXPECT_EQ(monitor.selfTest(), SelfTestState::running());
    runBackground();
    EXPECT_EQ(monitor.selfTest(), probeResult_);
}

// The cancelled state clears itself by the test clock: still shown at 3999 ms, idle at 4000 ms,
// without a poll or another press.
TEST_F(MonitorTest, CancelledSelfTestReturnsToIdleAfterFourSeconds) {
    tokens_->set({ourToken("A1")});
    probeResult_ = SelfTestState::cancelled();
    auto& monitor = start();
    monitor.runSelfTest();
    runBackground();
    EXPECT_EQ(monitor.selfTest(), SelfTestState::cancelled());
    clock_->advance(3999ms);
    EXPECT_EQ(monitor.selfTest(), SelfTestState::cancelled());
    clock_->advance(1ms);
    EXPECT_EQ(monitor.selfTest(), SelfTestState::idle());
}

// Cancelled at 0 ms and again at 2000 ms. At 4000 ms the first timer would end the display, but
// the second cancellation has been shown for only 2000 ms and must stay; at 6000 ms its own time
// is up.
TEST_F(MonitorTest, CancelledAgainIsShownItsOwnFourSeconds) {
    tokens_->set({ourToken("A1")});
    probeResult_ = SelfTestState::cancelled();
    auto& monitor = start();
    monitor.runSelfTest();
    runBackground();
    clock_->advance(2000ms);
    monitor.runSelfTest();
    runBackground();
    ASSERT_EQ(monitor.selfTest(), SelfTestState::cancelled());
    clock_->advance(2000ms);
    EXPECT_EQ(monitor.selfTest(), SelfTestState::cancelled()) << "the first cancellation's time is up";
    clock_->advance(2000ms);
    EXPECT_EQ(monitor.selfTest(), SelfTestState::idle());
}

TEST_F(MonitorTest, ResultForATokenThatIsNoLongerActiveIsDropped) {
    tokens_->set({ourToken("A1")});
    auto& monitor = start();
    monitor.runSelfTest();
    // Another card's token replaces the first between two polls.
    tokens_->set({ourToken("B2")});
    clock_->advance(1500ms);
    runTokenPolls();
    // The new token alone does not end the running test; the state changes when the old result
    // comes in and is dropped.
    EXPECT_EQ(monitor.selfTest(), SelfTestState::running());
    runBackground();
    EXPECT_EQ(monitor.selfTest(), SelfTestState::idle()) << "neither the old card's result nor stuck running";

    monitor.runSelfTest();
    runBackground();
    EXPECT_EQ(probedTokens_, (std::vector{ourToken("A1"), ourToken("B2")}));
    EXPECT_EQ(monitor.selfTest(), probeResult_);
}

// Gets two probes into the queue at once. The poll without a token sets the state back to idle
// while the first job still waits, which lets a second test start for B2.
TEST_F(MonitorTest, DroppedResultDoesNotEndATestOfTheNewToken) {
    tokens_->set({ourToken("A1")});
    auto& monitor = start();
    monitor.runSelfTest();
    tokens_->set({});
    clock_->advance(1500ms);
    runTokenPolls();
    EXPECT_EQ(monitor.selfTest(), SelfTestState::idle()) << "the poll found no token";
    tokens_->set({ourToken("B2")});
    clock_->advance(1500ms);
    runTokenPolls();
    monitor.runSelfTest();
    EXPECT_EQ(background_.pending(), 2u);

    // The first test's result comes while the second runs.
    background_.runFirst();
    settle();
    // Dropping a result normally returns the state to idle, as in the test above. Here running
    // already belongs to the B2 test, so the late A1 result must leave it alone.
    EXPECT_EQ(monitor.selfTest(), SelfTestState::running());
    background_.runFirst();
    settle();
    EXPECT_EQ(monitor.selfTest(), probeResult_) << "the second test's result";
    EXPECT_EQ(probedTokens_, (std::vector{ourToken("A1"), ourToken("B2")}));
}

// Tells a changed token from a missing one: going from A1 to B2 keeps the finished result on show,
// and just the empty list clears it.
TEST_F(MonitorTest, PollWithoutTokenResetsTheResult) {
    tokens_->set({ourToken("A1")});
    auto& monitor = start();
    monitor.runSelfTest();
    runBackground();
    ASSERT_EQ(monitor.selfTest(), probeResult_);

    // A new token alone does not reset it.
    tokens_->set({ourToken("B2")});
    clock_->advance(1500ms);
    runTokenPolls();
    EXPECT_EQ(monitor.selfTest(), probeResult_);

    tokens_->set({});
    clock_->advance(1500ms);
    runTokenPolls();
    EXPECT_EQ(monitor.selfTest(), SelfTestState::idle());
    EXPECT_FALSE(monitor.tokenActive());
}

struct LearnedTriesCase {
    std::string name;
    bool settingOn;
    std::optional<int> learned;  // what the probe tells
    std::optional<int> shown;    // pinTriesLeft afterwards; the read before showed 3 with the setting on
};

class SelfTestTries : public MonitorTest, public ::testing::WithParamInterface<LearnedTriesCase> {};

// The card is read first, so that with the setting on a count of 3 is already shown, and the probe
// then has something to replace or to leave.
TEST_P(SelfTestTries, ReplaceTheShownCountWithTheSettingOn) {
    setPinTriesCheck(GetParam().settingOn);
    tokens_->set({ourToken("A1")});
    const auto reader = readers_->addReader("Reader A");
    auto& monitor = start();
    insertAndRead(*reader);
    probeResult_ =
        SelfTestState::failed("PIN nije prihvaćen. Pažnja: posle 3 pogrešna pokušaja PIN se blokira.");
    probeTriesLeft_ = GetParam().learned;
    monitor.runSelfTest();
    runBackground();
    EXPECT_EQ(monitor.selfTest(), probeResult_);
    EXPECT_EQ(monitor.pinTriesLeft(), GetParam().shown);
}

// Zero and no value must not be confused: Blocked learns 0, which replaces the 3, while
// NothingLearned brings no count and the 3 stays. With the setting off even a learned 0 is not
// shown.
INSTANTIATE_TEST_SUITE_P(Tries, SelfTestTries,
                         ::testing::Values(LearnedTriesCase{"WrongPIN", true, 2, 2},
                                           LearnedTriesCase{"OneTryLeft", true, 1, 1},
                                           LearnedTriesCase{"Blocked", true, 0, 0},
                                           LearnedTriesCase{"NothingLearned", true, std::nullopt, 3},
                                           LearnedTriesCase{"SettingOff", false, 0, std::nullopt}),
                         [](const auto& test) { return test.param.name; });

TEST_F(MonitorTest, TriesOfATokenNoLongerActiveAreNotShown) {
    setPinTriesCheck(true);
    tokens_->set({ourToken("A1")});
    const auto reader = readers_->addReader("Reader A");
    auto& monitor = start();
    insertAndRead(*reader);
    // Differs from the 3 that the card read showed, so a count taken over from the old token's
    // test would be noticed.
    probeTriesLeft_ = 0;
    monitor.runSelfTest();
    tokens_->set({ourToken("B2")});
    clock_->advance(1500ms);
    runTokenPolls();
    // Runs after the poll has made B2 the active token, so the probe started for A1 delivers its
    // count too late.
    runBackground();
    EXPECT_EQ(monitor.pinTriesLeft(), 3);
}

}  // namespace
}  // namespace lumid::monitor::test
