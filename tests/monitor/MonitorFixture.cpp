/*
 * Connects a CardMonitor to a clock, work queues, readers and tokens that the test drives by hand.
 * Queued work runs in runAll and settle delivers what came of it, so the helpers pair the two
 * calls.
 */
#include "MonitorFixture.hpp"

#include "ServerTestSupport.hpp"
#include "lumid/monitor/PinTriesSetting.hpp"

namespace lumid::monitor::test {

// The settings take a copy of the ports, which works because smartBoxPorts_ is declared, and so
// initialized, before them.
MonitorTest::MonitorTest()
    : smartBoxPorts_(smartbox::test::freeLoopbackPorts(3)),
      smartBoxSettings_(smartbox::SmartBoxServer::Settings{smartbox::test::allowedOrigin, smartBoxPorts_}) {
    setPinTriesCheck(false);
}

CardMonitor& MonitorTest::start(std::shared_ptr<card::SlotManager> readers) {
    create(std::move(readers));
    settle();
    runTokenPolls();
    return *monitor_;
}

CardMonitor& MonitorTest::create(std::shared_ptr<card::SlotManager> readers) {
    CardMonitor::Platform platform;
    platform.readers = std::move(readers);
    platform.tokens = tokens_;
    platform.decodePhoto = [this](const Bytes& encoded) -> std::any {
        // Runs on a background thread while the test waits in ManualBackground::runAll.
        photosDecoded_.push_back(encoded);
        // Recorded before the check below, so refused photos count as well.
        photoDecodeThreads_.push_back(std::this_thread::get_id());
        if (!photoDecodes_) return {};
        return decodeImage_(encoded);
    };
    platform.probeSignature = [this](const std::string& tokenID) {
        // Runs on a background thread while the test waits in ManualBackground::runAll.
        probedTokens_.push_back(tokenID);
        probeThreads_.push_back(std::this_thread::get_id());
        // Read when the probe runs, so a test can still change the result after the monitor has
        // started.
        return ProbeResult{probeResult_, probeTriesLeft_};
    };
    platform.smartBox = smartBoxSettings_;
    platform.scheduler = clock_;
    platform.background = background_.runner();
    platform.tokenPolls = tokenPolls_.runner();
    monitor_ = std::make_unique<CardMonitor>(std::move(platform));
    return *monitor_;
}

std::shared_ptr<sim::VirtualCard> MonitorTest::insertAndRead(ManualSlot& slot,
                                                             const sim::CardProfile& profile) {
    auto card = makeCard(profile);
    slot.insert(card);
    settle();
    // The insertion is delivered first, then the clock passes the read delay, and only then is the
    // background run, with the read queued.
    clock_->advance(1500ms);
    runBackground();
    return card;
}

void MonitorTest::runBackground() {
    background_.runAll();
    settle();
}

void MonitorTest::runTokenPolls() {
    // Delivering a list can queue another poll, so one round may not be enough.
    while (tokenPolls_.pending() > 0) {
        tokenPolls_.runAll();
        settle();
    }
}

}  // namespace lumid::monitor::test
