#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "lumid/monitor/CardMonitor.hpp"
#include "lumid/monitor/Scheduler.hpp"
#include "lumid/monitor/SelfTestState.hpp"
#include "lumid/monitor/TokenWatcher.hpp"
#include "lumid/sim/CardProfile.hpp"
#include "lumid/sim/TestPKI.hpp"
#include "lumid/sim/VirtualCard.hpp"

namespace lumid::monitor {
// Readable values in assertion messages.
void PrintTo(const CardMonitor::Status& status, std::ostream* out);
void PrintTo(const SelfTestState& state, std::ostream* out);
}  // namespace lumid::monitor

namespace lumid::monitor::test {

using namespace std::chrono_literals;

// Generated once and kept in the build tree: key generation is the slow part.
const sim::TestPKI& sharedPKI();
// A virtual card whose certificates name the profile's holder.
std::shared_ptr<sim::VirtualCard> makeCard(const sim::CardProfile& profile = {});

// Delivers what was posted to the main thread, including what that posts in turn.
void settle();
// Runs the event loop until `condition` holds; false when it still does not after a generous wait.
// Only for what other threads deliver (the signing service, the simulated readers' own thread).
bool waitUntil(const std::function<bool()>& condition);

// A clock that moves only when the test advances it; everything runs on the test's thread.
class ManualClock final : public Scheduler {
public:
    void callAfter(std::chrono::milliseconds delay, std::function<void()> action) override;
    card::Subscription every(std::chrono::milliseconds interval, std::function<void()> tick) override;

    // Moves the clock forward, running every call and tick that falls due on the way, in time order.
    void advance(std::chrono::milliseconds duration);
    // Repeating timers still running.
    std::size_t repeatingTimers() const;

private:
    struct Entry {
        std::chrono::milliseconds due;
        std::chrono::milliseconds interval;  // zero: once
        std::function<void()> action;
    };

    std::chrono::milliseconds now_{0};
    std::uint64_t lastID_ = 0;
    std::map<std::uint64_t, Entry> entries_;
};

// Keeps the jobs handed to the background until the test runs them, each on a thread of its own.
class ManualBackground {
public:
    BackgroundRunner runner();
    std::size_t pending() const;
    // Runs the jobs handed over so far and waits for them to end.
    void runAll();
    // Runs the oldest job and waits for it to end.
    void runFirst();

private:
    mutable std::mutex mutex_;
    std::vector<std::function<void()>> jobs_;
};

// The system's token list as the test sets it.
class ListedTokens final : public TokenWatcher {
public:
    std::vector<std::string> tokenIDs() override;
    void set(std::vector<std::string> ids);
    // Runs `action` in each later call, after the list was read, on the caller's thread.
    void afterEachRead(std::function<void()> action);
    // The thread of each call so far.
    std::vector<std::thread::id> callers();

private:
    std::mutex mutex_;
    std::vector<std::string> ids_;
    std::function<void()> afterRead_;
    std::vector<std::thread::id> callers_;
};

// The thread ids of every command the card answered.
class CardThreads {
public:
    explicit CardThreads(sim::VirtualCard& card);
    std::vector<std::thread::id> threads() const;

private:
    struct Shared {
        std::mutex mutex;
        std::vector<std::thread::id> threads;
    };
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace lumid::monitor::test
