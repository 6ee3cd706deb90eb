// The in-process reader backend: readers, slots, channels and exclusive sessions.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "SimTestSupport.hpp"
#include "lumid/sim/CardLayout.hpp"
#include "lumid/sim/SimulatedSlot.hpp"

namespace lumid::sim::test {
namespace {

using card::SlotState;
using namespace std::chrono_literals;

using Names = std::vector<std::string>;

card::APDUResponse selectPKCS15(card::SmartCard& channel) {
    return channel.send(0xA4, 0x04, 0x00, ByteView(layout::pkcs15AID));
}

card::APDUResponse verifyPIN(card::SmartCard& channel, std::string_view pin) {
    // The view passed to send() points into this local, which keeps the bytes alive for the whole
    // call.
    const Bytes padded = Terminal::paddedPIN(pin);
    return channel.send(0x20, 0x00, 0x80, ByteView(padded));
}

// VERIFY without data asks for the PIN state and uses up no try. The tests expect 63C3 while three
// tries are left and the PIN is unverified, and 9000 once it has been verified.
std::uint16_t triesQuery(card::SmartCard& channel) {
    return channel.send(0x20, 0x00, 0x80).sw;
}

// Each test gets its own manager and card, so PIN state and readers do not carry over. Only the
// PKI behind makeCard() is shared.
class SimulatedReaders : public ::testing::Test {
protected:
    SimulatedSlotManager manager;
    std::shared_ptr<VirtualCard> card = makeCard();
};

TEST_F(SimulatedReaders, ReaderListIsObservedFromItsFirstValue) {
    Recorder<Names> names;
    // std::ref makes the manager call this very recorder, which cannot be copied because it holds
    // a mutex. The subscription is declared later and so is destroyed first.
    const auto subscription = manager.observeSlotNames(std::ref(names));
    manager.addReader("Reader A");
    manager.addReader("Reader B");
    manager.removeReader("Reader A");
    manager.removeReader("No such reader");
    // Four lists for five steps: the empty one on subscribing, then one for each real change.
    // Removing an unknown reader is expected to add none.
    EXPECT_EQ(names.waitFor(4),
              (std::vector<Names>{{}, {"Reader A"}, {"Reader A", "Reader B"}, {"Reader B"}}));
    EXPECT_EQ(manager.slotNames(), Names{"Reader B"});
    EXPECT_EQ(manager.slotNamed("Reader A"), nullptr);
    EXPECT_NE(manager.slotNamed("Reader B"), nullptr);
    EXPECT_THROW(manager.addReader("Reader B"), std::invalid_argument);
}

TEST_F(SimulatedReaders, SlotStateFollowsTheCard) {
    const auto reader = manager.addReader("Reader");
    Recorder<SlotState> states;
    const auto subscription = reader->observeState(std::ref(states));
    EXPECT_EQ(reader->atr(), std::nullopt);

    reader->insert(card);
    // The state is expected to be current as soon as insert() returns, while the observer's values
    // are waited for below.
    EXPECT_EQ(reader->state(), SlotState::validCard);
    EXPECT_EQ(reader->atr(), card->atr());
    EXPECT_EQ(reader->card(), card);
    reader->remove();
    EXPECT_EQ(reader->atr(), std::nullopt);
    manager.removeReader("Reader");
    // Subscribing yields the first empty, insert() yields probing and validCard, remove() the
    // second empty, and removing the reader yields missing.
    EXPECT_EQ(states.waitFor(5),
              (std::vector<SlotState>{SlotState::empty, SlotState::probing, SlotState::validCard,
                                      SlotState::empty, SlotState::missing}));
    // The test's own pointer keeps the reader object alive after its removal, but the reader must
    // refuse a card from then on.
    EXPECT_THROW(reader->insert(card), std::logic_error);
}

TEST_F(SimulatedReaders, InsertingOverACardTakesTheOldOneOut) {
    const auto reader = manager.addReader("Reader");
    reader->insert(card);
    const auto old = reader->makeSmartCard();
    Recorder<SlotState> states;
    const auto subscription = reader->observeState(std::ref(states));
    CardProfile otherProfile;
    // This ATR is what the slot must report after the swap.
    otherProfile.atr = supportedATR(2);
    const auto other = makeCard(otherProfile);
    reader->insert(other);
    // The observer joins with a card already in place, so the list opens with validCard. The empty
    // after it shows that the old card was taken out before the new one was probed.
    EXPECT_EQ(states.waitFor(4), (std::vector<SlotState>{SlotState::validCard, SlotState::empty,
                                                         SlotState::probing, SlotState::validCard}));
    EXPECT_EQ(reader->atr(), supportedATR(2));
    EXPECT_THROW(selectPKCS15(*old), card::TransmissionError);
}

TEST_F(SimulatedReaders, CancelledObserversAreNotCalledAgain) {
    const auto reader = manager.addReader("Reader");
    Recorder<SlotState> cancelled;
    Recorder<SlotState> kept;
    auto subscription = reader->observeState(std::ref(cancelled));
    // Waiting for the first value before cancelling matters: the final check expects exactly one
    // empty in this recorder.
    ASSERT_EQ(cancelled.waitFor(1).size(), 1u);
    subscription.reset();
    const auto keptSubscription = reader->observeState(std::ref(kept));
    reader->insert(card);
    // Notifications arrive in order: once the later observer has seen the card, the cancelled one
    // would have too.
    EXPECT_EQ(kept.waitFor(3).size(), 3u);
    EXPECT_EQ(cancelled.values(), std::vector<SlotState>{SlotState::empty});
}

TEST_F(SimulatedReaders, AnObserverMayCancelItselfWhileCalled) {
    const auto reader = manager.addReader("Reader");
    std::promise<void> cancelledInside;
    // Declared on its own line so that the callback can capture it by reference and reset it.
    card::Subscription subscription;
    subscription = reader->observeState([&](SlotState state) {
        // Values other than validCard are skipped. The card goes in only after the assignment
        // above has finished, so the subscription is set by the time it is reset.
        if (state != SlotState::validCard) return;
        subscription.reset();
        cancelledInside.set_value();
    });
    reader->insert(card);
    EXPECT_EQ(cancelledInside.get_future().wait_for(10s), std::future_status::ready);
}

TEST_F(SimulatedReaders, ChannelsTalkToTheInsertedCard) {
    const auto reader = manager.addReader("Reader");
    EXPECT_EQ(reader->makeSmartCard(), nullptr) << "no card, no channel";
    reader->insert(card);
    const auto channel = reader->makeSmartCard();
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(selectPKCS15(*channel).sw, 0x9000);
    // withSession() hands back what its callback returns, here the status word for three tries
    // left.
    EXPECT_EQ(channel->withSession([&] { return triesQuery(*channel); }), 0x63C3);

    reader->remove();
    EXPECT_THROW(selectPKCS15(*channel), card::TransmissionError);
    EXPECT_THROW(channel->withSession([] {}), card::TransmissionError);
    // The same card object goes back in, so the failure that follows depends on the insertion and
    // not on which card it is.
    reader->insert(card);
    EXPECT_THROW(selectPKCS15(*channel), card::TransmissionError) << "a channel belongs to one insertion";
    EXPECT_EQ(selectPKCS15(*reader->makeSmartCard()).sw, 0x9000);
}

// The inner session must not wait for the outer one on the same channel, or the test would hang.
// The last command runs outside both.
TEST_F(SimulatedReaders, SessionsNestOnOneChannel) {
    const auto reader = manager.addReader("Reader");
    reader->insert(card);
    const auto channel = reader->makeSmartCard();
    const auto sw =
        channel->withSession([&] { return channel->withSession([&] { return selectPKCS15(*channel).sw; }); });
    EXPECT_EQ(sw, 0x9000);
    EXPECT_EQ(selectPKCS15(*channel).sw, 0x9000) << "the session was left";
}

struct ExclusivityCase {
    const char* name;
    bool ownSession;  // the second channel opens a session, or sends a lone command
};

class SessionExclusivity : public SimulatedReaders, public ::testing::WithParamInterface<ExclusivityCase> {};

TEST_P(SessionExclusivity, SecondChannelWaitsForTheSessionToEnd) {
    const auto reader = manager.addReader("Reader");
    reader->insert(card);
    const auto first = reader->makeSmartCard();
    const auto second = reader->makeSmartCard();
    std::atomic<bool> secondRan = false;
    // Declared outside the session because it can only be joined afterwards: the thread waits for
    // the session to end, so a join inside would deadlock.
    std::thread other;
    first->withSession([&] {
        EXPECT_EQ(selectPKCS15(*first).sw, 0x9000);
        other = std::thread([&] {
            if (GetParam().ownSession) {
                second->withSession([&] { secondRan = true; });
            } else {
                selectPKCS15(*second);
                secondRan = true;
            }
        });
        // Time for the other thread to get in, had the session not kept it out.
        std::this_thread::sleep_for(100ms);
        EXPECT_FALSE(secondRan);
        // The holder's own commands must still get through while the other channel waits.
        EXPECT_EQ(verifyPIN(*first, "1234").sw, 0x9000);
        EXPECT_FALSE(secondRan);
    });
    // The join guarantees that the second channel has finished before the flag is read for the
    // last time.
    other.join();
    EXPECT_TRUE(secondRan);
}

INSTANTIATE_TEST_SUITE_P(SimulatedReaders, SessionExclusivity,
                         ::testing::Values(ExclusivityCase{"Session", true},
                                           ExclusivityCase{"LoneCommand", false}),
                         CaseName{});

struct ReleaseCase {
    const char* name;
    bool sensitive;
    // Expected answer to triesQuery() on the next channel: 63C3 means the reset cleared the PIN,
    // 9000 that it is still verified.
    std::uint16_t triesAfterRelease;
};

class ChannelRelease : public SimulatedReaders, public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(ChannelRelease, ResetsTheCardOnlyWhenSensitive) {
    const auto reader = manager.addReader("Reader");
    reader->insert(card);
    {
        // The block limits the channel's lifetime: its end releases the channel, and that release
        // is what the test is about.
        const auto channel = reader->makeSmartCard();
        channel->setSensitive(GetParam().sensitive);
        channel->withSession([&] {
            // A failing ASSERT here leaves only the lambda, so the rest of the test still runs.
            ASSERT_EQ(selectPKCS15(*channel).sw, 0x9000);
            ASSERT_EQ(verifyPIN(*channel, "1234").sw, 0x9000);
        });
    }
    const auto next = reader->makeSmartCard();
    ASSERT_EQ(selectPKCS15(*next).sw, 0x9000);
    EXPECT_EQ(triesQuery(*next), GetParam().triesAfterRelease);
}

INSTANTIATE_TEST_SUITE_P(SimulatedReaders, ChannelRelease,
                         ::testing::Values(ReleaseCase{"Sensitive", true, 0x63C3},
                                           ReleaseCase{"Ordinary", false, 0x9000}),
                         CaseName{});

TEST_F(SimulatedReaders, TakingTheCardOutForgetsThePIN) {
    const auto reader = manager.addReader("Reader");
    reader->insert(card);
    const auto channel = reader->makeSmartCard();
    ASSERT_EQ(selectPKCS15(*channel).sw, 0x9000);
    ASSERT_EQ(verifyPIN(*channel, "1234").sw, 0x9000);
    // The first channel is still held at this point, so the PIN must be forgotten through the
    // removal and not through a channel's release.
    reader->remove();
    reader->insert(card);
    const auto again = reader->makeSmartCard();
    ASSERT_EQ(selectPKCS15(*again).sw, 0x9000);
    EXPECT_EQ(triesQuery(*again), 0x63C3);
}

}  // namespace
}  // namespace lumid::sim::test
