// The monitor's status machine: readers, slot states, the delayed read and what a read publishes.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "MonitorFixture.hpp"
#include "lumid/card/SerbianIDCard.hpp"
#include "lumid/monitor/PinTriesSetting.hpp"
#include "lumid/sim/CardLayout.hpp"

namespace lumid::monitor::test {
namespace {

using card::SlotState;
using Status = CardMonitor::Status;

// The text a mute card has to show, word for word: AfterARead compares it inside Status::error, so
// a new wording in the monitor has to be repeated here or the MuteCard case fails.
const std::string muteCardText =
    "Kartica ne odgovara. Izvadi je i ubaci ponovo (čip okrenut ka gore/napred).";
// Expected when a card gives holder and photo but an empty certificate list: that ends in an error
// status, not in ready.
const std::string noCertificatesText =
    "Na kartici nema elektronskih sertifikata. Upisuju se na zahtev u policiji.";
// Expected from a card built with withUnsizedIndex, whether it fails on its first read or on a
// later one that replaces a good read.
const std::string noIndexSizeText = "Neispravni podaci na kartici: fajl bez veličine.";

// What the card gives anyone who reads it.
struct CardContents {
    card::EIDFiles files;
    std::vector<card::CardCertificate> certificates;
};

// Reads the card without the monitor, on the calling thread, to get the values that the monitor's
// own read is compared with. It sends commands to the card itself, so call it after any check of
// the card's command count or command threads.
CardContents readDirectly(card::Slot& slot) {
    const auto channel = slot.makeSmartCard();
    card::SerbianIDCard idCard(*channel);
    return channel->withSession([&] {
        // The identity files are read inside this initializer, so before selectApplication; the
        // certificates are read after it. All of it happens in one session.
        CardContents contents{idCard.readEIDFiles(), {}};
        idCard.selectApplication();
        contents.certificates = idCard.readCertificates();
        return contents;
    });
}

// Given to a simulated card by CardNotRead, where the monitor has to answer unsupportedCard and
// queue no read.
Bytes unsupportedATR() {
    return bytesFromHex("3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 01 00 00 00 00 6A");
}

// Every published property's change signal, counted.
struct Signals {
    // A spy counts from its construction on, so build this after the setup has settled: what was
    // emitted earlier is then left out of the counts.
    explicit Signals(CardMonitor& monitor)
        : status(&monitor, &CardMonitor::statusChanged),
          readerName(&monitor, &CardMonitor::readerNameChanged),
          certificates(&monitor, &CardMonitor::certificatesChanged),
          tokenActive(&monitor, &CardMonitor::tokenActiveChanged),
          pinTriesLeft(&monitor, &CardMonitor::pinTriesLeftChanged),
          photo(&monitor, &CardMonitor::photoChanged),
          holder(&monitor, &CardMonitor::holderChanged),
          selfTest(&monitor, &CardMonitor::selfTestChanged) {}

    // Zero means that none of these signals was emitted at all. That is stricter than comparing
    // the values before and after, which would miss a signal sent without a change or a change
    // that was undone.
    qsizetype total() const {
        return status.count() + readerName.count() + certificates.count() + tokenActive.count() +
               pinTriesLeft.count() + photo.count() + holder.count() + selfTest.count();
    }

    QSignalSpy status, readerName, certificates, tokenActive, pinTriesLeft, photo, holder, selfTest;
};

// Builds the monitor from a Platform by hand and never calls settle(). After start() other tests
// find the first reports already delivered, for example a reader name, so start() could not show
// this earliest state. Reader A exists before the constructor runs and must still not be visible.
TEST_F(MonitorTest, StartsWithNothingKnown) {
    CardMonitor::Platform platform;
    platform.readers = readers_;
    platform.tokens = tokens_;
    platform.decodePhoto = [](const Bytes& encoded) -> std::any { return encoded; };
    platform.probeSignature = [](const std::string&) { return ProbeResult{SelfTestState::idle()}; };
    platform.smartBox = smartbox::SmartBoxServer::Settings{"https://portal.example", smartBoxPorts_};
    platform.scheduler = clock_;
    // Card reads and self tests queue on one runner and token polls on another, so a test can
    // count or run one kind without the other.
    platform.background = background_.runner();
    platform.tokenPolls = tokenPolls_.runner();
    readers_->addReader("Reader A");
    const CardMonitor monitor(std::move(platform));
    // Nothing the readers reported has been delivered yet.
    EXPECT_EQ(monitor.status(), Status::noReader());
    EXPECT_EQ(monitor.readerName(), std::nullopt);
    EXPECT_TRUE(monitor.certificates().empty());
    EXPECT_FALSE(monitor.tokenActive());
    EXPECT_EQ(monitor.pinTriesLeft(), std::nullopt);
    EXPECT_EQ(monitor.photo(), std::nullopt);
    EXPECT_EQ(monitor.holder(), std::nullopt);
    EXPECT_EQ(monitor.selfTest(), SelfTestState::idle());
    EXPECT_EQ(monitor.smartBox(), smartbox::SmartBoxServer::State::starting());
}

// `missing` picks the part left out: 0 the tokens, 1 the photo decoder, 2 the signature probe. In
// round 1, for example, the tokens and the probe are set and decodePhoto stays empty. The readers
// are set in every round because a monitor without them is allowed: it starts and reports
// noAccess.
TEST_F(MonitorTest, RequiredPartsMissingAreRefused) {
    for (int missing = 0; missing < 3; ++missing) {
        // A new Platform for each round, since the constructor call below moves from it.
        CardMonitor::Platform platform;
        platform.readers = readers_;
        if (missing != 0) platform.tokens = tokens_;
        if (missing != 1) platform.decodePhoto = [](const Bytes& encoded) -> std::any { return encoded; };
        if (missing != 2)
            platform.probeSignature = [](const std::string&) { return ProbeResult{SelfTestState::idle()}; };
        platform.smartBox = smartbox::SmartBoxServer::Settings{"https://portal.example", smartBoxPorts_};
        platform.scheduler = clock_;
        EXPECT_THROW(CardMonitor{std::move(platform)}, std::invalid_argument) << missing;
    }
}

// Name and status are checked separately because they can differ: an empty reader has a name and
// noCard, while a removed one leaves neither name nor card. Reader B shows that watching goes on
// after the list has been empty. Reports are queued, so each change needs settle() before its
// checks.
TEST_F(MonitorTest, ReadersAppearAndDisappear) {
    auto& monitor = start();
    EXPECT_EQ(monitor.status(), Status::noReader());

    const auto reader = readers_->addReader("Reader A");
    settle();
    EXPECT_EQ(monitor.readerName(), "Reader A");
    EXPECT_EQ(monitor.status(), Status::noCard()) << "an empty reader";

    readers_->removeReader("Reader A");
    settle();
    EXPECT_EQ(monitor.readerName(), std::nullopt);
    EXPECT_EQ(monitor.status(), Status::noReader());

    readers_->addReader("Reader B");
    settle();
    EXPECT_EQ(monitor.readerName(), "Reader B");
    EXPECT_EQ(monitor.status(), Status::noCard());
}

// The name comes from the list and the status from the slot. A set readerName therefore does not
// mean that there is a reader to use.
TEST_F(MonitorTest, ListedReaderWithoutSlotIsNoReader) {
    auto& monitor = start();
    readers_->announceNames({"Gone Reader"});
    settle();
    EXPECT_EQ(monitor.readerName(), "Gone Reader");
    EXPECT_EQ(monitor.status(), Status::noReader());
}

TEST_F(MonitorTest, ReaderAddedOrRemovedBesideTheOneInUse) {
    const auto first = readers_->addReader("Reader A");
    const auto second = readers_->addReader("Reader B");
    auto& monitor = start();
    EXPECT_EQ(monitor.readerName(), "Reader A") << "no card anywhere: the first reader";
    EXPECT_EQ(monitor.status(), Status::noCard());

    // The reader in use stays: nothing changes, not even its observation.
    const Signals spies(monitor);
    // Taken before Reader C appears. An equal count afterwards shows that the observation of
    // Reader A was not dropped and started again, which the signals alone would not reveal.
    const auto observations = first->observationsStarted();
    readers_->addReader("Reader C");
    settle();
    EXPECT_EQ(spies.total(), 0);
    EXPECT_EQ(first->observationsStarted(), observations);

    // Nothing is checked between this insertion and the removal of Reader A, since the monitor may
    // follow the card to Reader B already here. What counts is that losing Reader A leaves the
    // monitor on Reader B with a read due.
    second->insert(makeCard());
    settle();
    readers_->removeReader("Reader A");
    settle();
    EXPECT_EQ(monitor.readerName(), "Reader B");
    EXPECT_EQ(monitor.status(), Status::reading()) << "the card already in the other reader";
}

// Two readers of the simulated backend, each event from its own thread: the monitor follows the first
// reader that holds a card, the first reader when none does, and moves when the card moves.
struct ReaderStep {
    bool insert;  // else the card comes out
    int reader;   // 0: the first reader, 1: the second
    // Index of the reader the monitor has to show after the step, which may differ from `reader`:
    // in {true, 1, 0, reading} a card goes into the second reader while the first, which already
    // holds one, stays followed.
    int followed;
    Status status;
};

struct TwoReadersCase {
    const char* name;
    // Run in order against one monitor, so each step starts from the cards and the followed reader
    // that the step before left.
    std::vector<ReaderStep> steps;
};

class TwoReaders : public MonitorTest, public ::testing::WithParamInterface<TwoReadersCase> {};

// Uses waitUntil where the other tests settle(): the readers report from their own threads, so the
// test cannot know when a report has been queued. After the steps one full read checks that the
// monitor still gets from following a card to ready.
TEST_P(TwoReaders, FollowsTheCard) {
    const std::vector<std::string> names{"Built-in Reader", "USB Reader"};
    const auto simulated = std::make_shared<sim::SimulatedSlotManager>();
    const std::vector<std::shared_ptr<sim::SimulatedSlot>> readers{simulated->addReader(names[0]),
                                                                   simulated->addReader(names[1])};
    auto& monitor = start(simulated);
    // The steps start from a known state: both readers reported empty, the first one followed.
    ASSERT_TRUE(waitUntil([&] { return monitor.status() == Status::noCard(); }));
    EXPECT_EQ(monitor.readerName(), names[0]);

    int followed = 0;
    for (const auto& step : GetParam().steps) {
        if (step.insert) {
            readers[step.reader]->insert(makeCard());
        } else {
            readers[step.reader]->remove();
        }
        // Name and status are awaited together because the status alone may not change. In InBoth
        // it is reading before and after the second step, and just the name moves from "USB
        // Reader" to "Built-in Reader".
        ASSERT_TRUE(waitUntil([&] {
            return monitor.readerName() == names[step.followed] && monitor.status() == step.status;
        })) << (step.insert ? "in " : "out of ")
            << step.reader << ": followed " << monitor.readerName().value_or("") << ", "
            << ::testing::PrintToString(monitor.status());
        followed = step.followed;
    }
    // The test clock stood still during the steps, so the delay of the last insertion began at the
    // same clock time as that of the first. One advance is enough however many steps there were.
    clock_->advance(1500ms);
    runBackground();
    EXPECT_EQ(monitor.status(), Status::ready());
    EXPECT_EQ(monitor.certificates(), readDirectly(*readers[followed]).certificates)
        << "the followed card was read";
}

// TakenFromTheFirstOfBoth, traced: a card in reader 0 is followed; a second card in reader 1
// changes nothing; reader 0 is emptied and the monitor moves to reader 1, straight to reading
// without noCard between. In MovedFromTheSecondToTheFirst the removal leaves no card anywhere, so
// the monitor falls back to reader 0 with noCard before the card arrives there.
INSTANTIATE_TEST_SUITE_P(
    Cards, TwoReaders,
    ::testing::Values(TwoReadersCase{"InTheSecondOnly", {{true, 1, 1, Status::reading()}}},
                      TwoReadersCase{"InBoth",
                                     {{true, 1, 1, Status::reading()}, {true, 0, 0, Status::reading()}}},
                      TwoReadersCase{"MovedFromTheFirstToTheSecond",
                                     {{true, 0, 0, Status::reading()},
                                      {false, 0, 0, Status::noCard()},
                                      {true, 1, 1, Status::reading()}}},
                      TwoReadersCase{"MovedFromTheSecondToTheFirst",
                                     {{true, 1, 1, Status::reading()},
                                      {false, 1, 0, Status::noCard()},
                                      {true, 0, 0, Status::reading()}}},
                      TwoReadersCase{"TakenFromTheFirstOfBoth",
                                     {{true, 0, 0, Status::reading()},
                                      {true, 1, 0, Status::reading()},
                                      {false, 0, 1, Status::reading()}}}),
    [](const auto& test) { return std::string(test.param.name); });

// Pins the delay from both sides: at 1499 ms no job is queued, at 1500 ms exactly one is. Even
// then the card has received no command, since the job waits until runBackground() runs it.
TEST_F(MonitorTest, SupportedCardIsReadOnceTheDelayHasPassedOffTheMainThread) {
    const auto reader = readers_->addReader("Reader A");
    auto& monitor = start();
    const auto card = makeCard();
    // Attached before the card goes in, so that commands are recorded from the first one on.
    const CardThreads cardThreads(*card);
    reader->insert(card);
    settle();
    EXPECT_EQ(monitor.status(), Status::reading());

    clock_->advance(1499ms);
    EXPECT_EQ(background_.pending(), 0u);
    EXPECT_EQ(card->commandCount(), 0u);
    clock_->advance(1ms);
    ASSERT_EQ(background_.pending(), 1u);
    EXPECT_EQ(card->commandCount(), 0u) << "the card is not touched on the main thread";
    runBackground();

    // An empty list would let the loop below pass without checking anything. Both checks have to
    // come before readDirectly, which sends commands from this thread and would add its id to the
    // record.
    ASSERT_FALSE(cardThreads.threads().empty());
    for (const auto& thread : cardThreads.threads()) EXPECT_NE(thread, std::this_thread::get_id());

    EXPECT_EQ(monitor.status(), Status::ready());
    const auto contents = readDirectly(*reader);
    EXPECT_EQ(monitor.certificates().size(), 2u);
    EXPECT_EQ(monitor.certificates(), contents.certificates);
    ASSERT_TRUE(monitor.photo().has_value());
    EXPECT_EQ(monitor.photo()->encoded, sim::builtinPhoto());
    // Decoded once, with the read, and kept: the views draw the decoder's image.
    EXPECT_EQ(photosDecoded_, std::vector<Bytes>{sim::builtinPhoto()});
    ASSERT_EQ(photoDecodeThreads_.size(), 1u);
    EXPECT_NE(photoDecodeThreads_.front(), std::this_thread::get_id()) << "not on the main thread";
    // Fatal on failure, because the next line dereferences the pointer.
    ASSERT_NE(monitor.photo()->imageAs<Bytes>(), nullptr);
    EXPECT_EQ(*monitor.photo()->imageAs<Bytes>(), sim::builtinPhoto());
    EXPECT_EQ(monitor.holder(), CardHolder(contents.files));
    // Two holders made from empty files could compare equal too; this rules that out.
    EXPECT_FALSE(monitor.holder()->personal.empty());
    EXPECT_EQ(monitor.pinTriesLeft(), std::nullopt) << "the tries setting is off";
}

struct ReadCase {
    std::string name;
    sim::CardProfile profile;
    // False makes the test's decoder fail. The card still holds its photo, but the monitor must
    // then publish none and stay ready.
    bool photoDecodes = true;
    Status status;
    // Zero both when the card has no certificates and when they cannot be read; the expected error
    // text tells the two apart.
    std::size_t certificates = 0;
    bool holder = false;
    bool photo = false;
};

// Only auth and sign are taken out. The identity files keep their defaults, so holder and photo
// can still be read.
sim::CardProfile withoutCertificates() {
    sim::CardProfile profile;
    profile.auth.reset();
    profile.sign.reset();
    return profile;
}

// One certificate of the two is enough for ready.
sim::CardProfile withOnlySign() {
    sim::CardProfile profile;
    profile.auth.reset();
    return profile;
}

// Without this AID the card gives no identity files, so holder and photo stay empty. The
// certificates do not depend on it, and the read still ends in ready.
sim::CardProfile withoutIdentityApplication() {
    sim::CardProfile profile;
    profile.identityAID.reset();
    return profile;
}

// Makes reading the certificates fail, not the whole card: the index file has no size, while the
// identity files stay readable.
sim::CardProfile withUnsizedIndex() {
    sim::CardProfile profile;
    profile.filesWithoutSize = {sim::layout::indexFile};
    return profile;
}

class ReadOutcome : public MonitorTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadOutcome, PublishesWhatTheCardGave) {
    const auto& expected = GetParam();
    const auto reader = readers_->addReader("Reader A");
    auto& monitor = start();
    // Has to be set before insertAndRead, since the photo is decoded as part of the read.
    photoDecodes_ = expected.photoDecodes;
    insertAndRead(*reader, expected.profile);
    EXPECT_EQ(monitor.status(), expected.status);
    EXPECT_EQ(monitor.certificates().size(), expected.certificates);
    EXPECT_EQ(monitor.holder().has_value(), expected.holder);
    EXPECT_EQ(monitor.photo().has_value(), expected.photo);
}

// The certificates alone decide between ready and an error here. CertificatesUnreadable ends in an
// error yet publishes holder and photo, while NoIdentityFiles has neither of them and is ready
// with 2 certificates.
INSTANTIATE_TEST_SUITE_P(
    Cards, ReadOutcome,
    ::testing::Values(ReadCase{"Complete", {}, true, Status::ready(), 2, true, true},
                      ReadCase{"PhotoThatDoesNotDecode", {}, false, Status::ready(), 2, true, false},
                      ReadCase{"OnlySignCertificate", withOnlySign(), true, Status::ready(), 1, true, true},
                      ReadCase{"NoCertificatesButHolderAndPhoto", withoutCertificates(), true,
                               Status::error(noCertificatesText), 0, true, true},
                      ReadCase{"NoIdentityFiles", withoutIdentityApplication(), true, Status::ready(), 2,
                               false, false},
                      ReadCase{"CertificatesUnreadable", withUnsizedIndex(), true,
                               Status::error(noIndexSizeText), 0, true, true}),
    [](const auto& test) { return test.param.name; });

struct UnreadCardCase {
    std::string name;
    std::optional<Bytes> atr;  // none: the slot reports a valid card before an ATR is known
};

class CardNotRead : public MonitorTest, public ::testing::WithParamInterface<UnreadCardCase> {};

// Reaches unsupportedCard in two ways: a card is really inserted but has an ATR that is not
// supported, or the slot claims a valid card while no card, and so no ATR, is there.
TEST_P(CardNotRead, UnsupportedOrMissingATR) {
    const auto reader = readers_->addReader("Reader A");
    auto& monitor = start();
    if (GetParam().atr) {
        sim::CardProfile profile;
        profile.atr = *GetParam().atr;
        reader->insert(makeCard(profile));
    } else {
        reader->announce(SlotState::validCard);
    }
    settle();
    EXPECT_EQ(monitor.status(), Status::unsupportedCard());
    // Twice the read delay, so a read scheduled by mistake would be in the queue by now.
    clock_->advance(3000ms);
    EXPECT_EQ(background_.pending(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cards, CardNotRead,
                         ::testing::Values(UnreadCardCase{"UnsupportedATR", unsupportedATR()},
                                           UnreadCardCase{"NoATR", std::nullopt}),
                         [](const auto& test) { return test.param.name; });

// The card goes in at 0 ms and out at 1000 ms; the check at 2000 ms lies past the 1500 ms at which
// its read was due. The command count shows that nothing reached the card before the removal
// either.
TEST_F(MonitorTest, CardInsertedAndPulledWithinTheDelayIsNeverRead) {
    const auto reader = readers_->addReader("Reader A");
    auto& monitor = start();
    const auto card = makeCard();
    reader->insert(card);
    settle();
    clock_->advance(1000ms);
    reader->remove();
    settle();
    EXPECT_EQ(monitor.status(), Status::noCard());
    clock_->advance(1000ms);
    EXPECT_EQ(background_.pending(), 0u);
    EXPECT_EQ(card->commandCount(), 0u);
}

// On the test clock: in at 0 ms, out at 500 ms, in again at 1000 ms. A first delay that survived
// the removal would queue a read at 1500 ms, where the queue has to be empty. It must still be
// empty at 2499 ms, and the one read comes at 2500 ms.
TEST_F(MonitorTest, EveryInsertionRestartsTheDelay) {
    const auto reader = readers_->addReader("Reader A");
    auto& monitor = start();
    reader->insert(makeCard());
    settle();
    clock_->advance(500ms);
    reader->remove();
    settle();
    clock_->advance(500ms);
    reader->insert(makeCard());
    settle();
    clock_->advance(500ms);
    EXPECT_EQ(background_.pending(), 0u) << "1.5 s after the first insertion";
    clock_->advance(999ms);
    EXPECT_EQ(background_.pending(), 0u);
    clock_->advance(1ms);
    EXPECT_EQ(background_.pending(), 1u) << "1.5 s after the second insertion";
    runBackground();
    EXPECT_EQ(monitor.status(), Status::ready());
}

// A queued read is not taken back when the card is probed again. It still runs, so its result has
// to be recognised as old and thrown away when it comes in.
TEST_F(MonitorTest, StaleReadResultIsDropped) {
    const auto reader = readers_->addReader("Reader A");
    auto& monitor = start();
    reader->insert(makeCard());
    settle();
    clock_->advance(1500ms);
    ASSERT_EQ(background_.pending(), 1u);

    // The card is probed again while the first read is under way.
    reader->announce(SlotState::probing);
    reader->announce(SlotState::validCard);
    settle();
    // Built after settle(), so the signals of the new probing are not counted and the total
    // belongs to the old result alone.
    const Signals spies(monitor);
    runBackground();
    EXPECT_EQ(spies.total(), 0) << "the first read's result";
    EXPECT_EQ(monitor.status(), Status::reading());
    EXPECT_TRUE(monitor.certificates().empty());
    EXPECT_EQ(monitor.holder(), std::nullopt);

    // The second valid card started a delay of its own; this read is the one that counts.
    clock_->advance(1500ms);
    runBackground();
    EXPECT_EQ(monitor.status(), Status::ready());
}

// The reader leaves between the queueing of the read and its run. Only the list changes: the slot
// reports nothing and the card is still in it, so the result has to be dropped because the reader
// is gone and not because the read failed.
TEST_F(MonitorTest, ReadResultAfterTheReaderWentIsDropped) {
    const auto reader = readers_->addReader("Reader A");
    auto& monitor = start();
    reader->insert(makeCard());
    settle();
    clock_->advance(1500ms);
    readers_->announceNames({});
    settle();
    runBackground();
    EXPECT_EQ(monitor.status(), Status::noReader());
    EXPECT_TRUE(monitor.certificates().empty());
    EXPECT_EQ(monitor.holder(), std::nullopt);
}

// A read that finds the slot empty has to end in noCard and not in an error, so the user sees the
// same as after a reported removal.
TEST_F(MonitorTest, CardGoneWhenTheReadStartsIsNoCard) {
    const auto reader = readers_->addReader("Reader A");
    auto& monitor = start();
    reader->insert(makeCard());
    settle();
    // Taken out without the reader reporting it yet.
    reader->simulated().remove();
    clock_->advance(1500ms);
    runBackground();
    EXPECT_EQ(monitor.status(), Status::noCard());
    EXPECT_TRUE(monitor.certificates().empty());
}

struct AfterReadCase {
    std::string name;
    SlotState state;
    Status status;
    bool keepsCertificates;
    // Kept apart from the other two flags because they differ: a missing slot clears certificates,
    // photo and holder but leaves the tries.
    bool keepsTries;
    bool keepsPhotoAndHolder;
};

class AfterARead : public MonitorTest, public ::testing::WithParamInterface<AfterReadCase> {};

TEST_P(AfterARead, SlotStateChanges) {
    const auto& expected = GetParam();
    // Must be on before the read. With the setting off pinTriesLeft stays empty, and keepsTries
    // would have nothing to check.
    setPinTriesCheck(true);
    const auto reader = readers_->addReader("Reader A");
    auto& monitor = start();
    insertAndRead(*reader);
    ASSERT_EQ(monitor.status(), Status::ready());
    ASSERT_EQ(monitor.pinTriesLeft(), 3);
    const auto certificates = monitor.certificates();

    // Just a report: the card stays in the simulated slot, so whatever disappears does so through
    // the monitor's reaction to the state.
    reader->announce(expected.state);
    settle();
    EXPECT_EQ(monitor.status(), expected.status);
    EXPECT_EQ(monitor.certificates().empty(), !expected.keepsCertificates);
    EXPECT_EQ(monitor.pinTriesLeft().has_value(), expected.keepsTries);
    EXPECT_EQ(monitor.photo().has_value(), expected.keepsPhotoAndHolder);
    EXPECT_EQ(monitor.holder().has_value(), expected.keepsPhotoAndHolder);
    // Twice the read delay; also the states that leave the card in place must not start another
    // read.
    clock_->advance(3000ms);
    EXPECT_EQ(background_.pending(), 0u) << "no new read";
}

// After a finished read, probing and validCard are ignored, although the same two reports restart
// a read that is still under way (StaleReadResultIsDropped). The value 7 is not treated like a
// reported probing: it does move the status, from ready to probing, but clears nothing.
INSTANTIATE_TEST_SUITE_P(
    States, AfterARead,
    ::testing::Values(
        AfterReadCase{"ProbingIgnored", SlotState::probing, Status::ready(), true, true, true},
        AfterReadCase{"ValidCardIgnored", SlotState::validCard, Status::ready(), true, true, true},
        AfterReadCase{"MuteCard", SlotState::muteCard, Status::error(muteCardText), true, true, true},
        AfterReadCase{"UnknownStateCountsAsProbing", static_cast<SlotState>(7), Status::probing(), true, true,
                      true},
        AfterReadCase{"CardRemoved", SlotState::empty, Status::noCard(), false, false, false},
        AfterReadCase{"SlotMissing", SlotState::missing, Status::noReader(), false, true, false}),
    [](const auto& test) { return test.param.name; });

// A valid card is ignored while the status is ready, but counts again once the mute report has
// turned it into an error. Both reports are announced before one settle(), so they have to be
// handled one after the other; acting on the last one alone would leave the status at ready.
TEST_F(MonitorTest, MuteCardThenValidCardIsReadAgain) {
    const auto reader = readers_->addReader("Reader A");
    auto& monitor = start();
    insertAndRead(*reader);
    reader->announce(SlotState::muteCard);
    reader->announce(SlotState::validCard);
    settle();
    EXPECT_EQ(monitor.status(), Status::reading());
    clock_->advance(1500ms);
    EXPECT_EQ(background_.pending(), 1u);
}

TEST_F(MonitorTest, FailedReadIsFollowedByANewOneOnTheNextValidCard) {
    const auto reader = readers_->addReader("Reader A");
    auto& monitor = start();
    insertAndRead(*reader, withUnsizedIndex());
    ASSERT_EQ(monitor.status(), Status::error(noIndexSizeText));
    // Swaps in a readable card without a report. The announcement on the next line starts the new
    // read, which works because the failed read left an error and not ready.
    reader->simulated().insert(makeCard());
    reader->announce(SlotState::validCard);
    settle();
    EXPECT_EQ(monitor.status(), Status::reading());
    clock_->advance(1500ms);
    runBackground();
    EXPECT_EQ(monitor.status(), Status::ready());
}

TEST_F(MonitorTest, EmptyReaderListKeepsHolderPhotoAndTries) {
    setPinTriesCheck(true);
    const auto reader = readers_->addReader("Reader A");
    auto& monitor = start();
    insertAndRead(*reader);
    // Built after the read, so that the zero count at the end covers just the loss of the reader.
    const Signals spies(monitor);
    // pcscd may report the list before the reader's own state; once the list has gone without the
    // reader, its slot is no longer heard.
    readers_->announceNames({});
    // Heard, this report would clear holder and photo, as the SlotMissing case shows. Coming after
    // the list has lost the reader, it must have no effect.
    reader->announce(SlotState::missing);
    settle();
    EXPECT_EQ(monitor.status(), Status::noReader());
    EXPECT_EQ(monitor.readerName(), std::nullopt);
    EXPECT_TRUE(monitor.certificates().empty());
    EXPECT_EQ(monitor.pinTriesLeft(), 3);
    EXPECT_TRUE(monitor.photo().has_value());
    EXPECT_TRUE(monitor.holder().has_value());
    EXPECT_EQ(spies.photo.count() + spies.holder.count() + spies.pinTriesLeft.count(), 0);
}

// A first read that fails leaves no certificates, but one that fails after a good read must not
// take the good ones away. The status turns into the error, the old certificates and a holder
// remain, and no tries count is shown.
TEST_F(MonitorTest, FailedReReadKeepsTheCertificates) {
    const auto reader = readers_->addReader("Reader A");
    auto& monitor = start();
    insertAndRead(*reader);
    const auto certificates = monitor.certificates();
    ASSERT_EQ(certificates.size(), 2u);

    // A card whose certificates cannot be read, swapped in without a report.
    reader->simulated().insert(makeCard(withUnsizedIndex()));
    // The first read ran with the setting off and so brought no tries count. Turning it on and
    // telling the monitor with pinTriesCheckChanged() is what makes it read again.
    setPinTriesCheck(true);
    const QSignalSpy statusChanges(&monitor, &CardMonitor::statusChanged);
    monitor.pinTriesCheckChanged();
    ASSERT_EQ(background_.pending(), 1u) << "read at once, without the delay";
    EXPECT_EQ(statusChanges.count(), 0) << "ready while the card is read again";
    runBackground();
    EXPECT_EQ(monitor.status(), Status::error(noIndexSizeText));
    EXPECT_EQ(monitor.certificates(), certificates);
    EXPECT_EQ(monitor.pinTriesLeft(), std::nullopt);
    EXPECT_TRUE(monitor.holder().has_value());
}

// The simulated reader backend reports from a thread of its own, as pcscd's watcher does.
TEST_F(MonitorTest, FollowsTheSimulatedReadersFromTheirOwnThread) {
    const auto simulated = std::make_shared<sim::SimulatedSlotManager>();
    auto& monitor = start(simulated);
    const auto reader = simulated->addReader("Sim Reader");
    ASSERT_TRUE(waitUntil([&] { return monitor.status() == Status::noCard(); }));
    EXPECT_EQ(monitor.readerName(), "Sim Reader");

    reader->insert(makeCard());
    // The wait has to come before the clock moves. The delay starts when the monitor handles the
    // insertion; advancing earlier would leave the read due 1500 ms later, with nothing queued for
    // runBackground().
    ASSERT_TRUE(waitUntil([&] { return monitor.status() == Status::reading(); }));
    clock_->advance(1500ms);
    runBackground();
    EXPECT_EQ(monitor.status(), Status::ready());

    reader->remove();
    ASSERT_TRUE(waitUntil([&] { return monitor.status() == Status::noCard(); }));
    EXPECT_TRUE(monitor.certificates().empty());
    EXPECT_EQ(monitor.holder(), std::nullopt);

    reader->insert(makeCard());
    ASSERT_TRUE(waitUntil([&] { return monitor.status() == Status::reading(); }));
    clock_->advance(1500ms);
    runBackground();
    ASSERT_EQ(monitor.status(), Status::ready());
    // The slot reports missing before the list loses the reader.
    simulated->removeReader("Sim Reader");
    // Waits for the name and not for the status: the slot's own report can already have set
    // noReader while the list still names the reader.
    ASSERT_TRUE(waitUntil([&] { return !monitor.readerName(); }));
    EXPECT_EQ(monitor.status(), Status::noReader());
    // Holder and photo are gone here, unlike in EmptyReaderListKeepsHolderPhotoAndTries, because
    // this time the slot's missing state is heard before the list drops the reader.
    EXPECT_EQ(monitor.holder(), std::nullopt);
    EXPECT_EQ(monitor.photo(), std::nullopt);
}

}  // namespace
}  // namespace lumid::monitor::test
