#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ManualReaders.hpp"
#include "MonitorTestSupport.hpp"
#include "lumid/monitor/CardMonitor.hpp"

namespace lumid::monitor::test {

// A monitor on hand-steered readers, with a manual clock and background (one for card work and the
// self test, one for token polls), a token list the test sets, and its signing service on free
// loopback ports. Starting runs the first token poll. The "pinTriesCheck" setting starts off.
class MonitorTest : public ::testing::Test {
protected:
    MonitorTest();

    // Starts the monitor on `readers` (nullptr: no access to smart cards) and delivers its first reports.
    CardMonitor& start(std::shared_ptr<card::SlotManager> readers);
    CardMonitor& start() { return start(readers_); }
    // Makes the monitor on `readers` and delivers nothing that it or the readers report yet.
    CardMonitor& create(std::shared_ptr<card::SlotManager> readers);

    // Puts the card in, lets the read delay pass, runs the read and delivers its result.
    std::shared_ptr<sim::VirtualCard> insertAndRead(ManualSlot& slot, const sim::CardProfile& profile = {});
    // Runs what went to the background and delivers the results.
    void runBackground();
    // Runs token polls and delivers their lists until no poll is left.
    void runTokenPolls();

    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    ManualBackground background_;
    ManualBackground tokenPolls_;
    std::shared_ptr<ListedTokens> tokens_ = std::make_shared<ListedTokens>();
    std::shared_ptr<ManualReaders> readers_ = std::make_shared<ManualReaders>();
    std::vector<std::uint16_t> smartBoxPorts_;
    // What the monitor is given; absent: it takes the environment's.
    std::optional<smartbox::SmartBoxServer::Settings> smartBoxSettings_;

    // The decoder gives decodeImage_'s image (by default the photo's own bytes), or nothing when
    // photoDecodes_ is false. Tests that draw the photo decode it for real.
    bool photoDecodes_ = true;
    PhotoDecoder decodeImage_ = [](const Bytes& encoded) { return std::any(encoded); };
    std::vector<Bytes> photosDecoded_;
    std::vector<std::thread::id> photoDecodeThreads_;
    SelfTestState probeResult_ = SelfTestState::passed("PETAR PETROVIĆ 123456789 Auth");
    std::optional<int> probeTriesLeft_;
    std::vector<std::string> probedTokens_;
    std::vector<std::thread::id> probeThreads_;

    std::unique_ptr<CardMonitor> monitor_;  // last: goes first
};

}  // namespace lumid::monitor::test
