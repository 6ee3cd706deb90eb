// The real scheduler and background runner the app uses when nothing else is given.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "MonitorTestSupport.hpp"

namespace lumid::monitor::test {
namespace {

TEST(EventLoopScheduler, DelayedCallsAndTicksRunOnTheEventLoopsThread) {
    const auto scheduler = makeEventLoopScheduler();
    std::vector<std::thread::id> calls;
    int ticks = 0;
    scheduler->callAfter(1ms, [&] { calls.push_back(std::this_thread::get_id()); });
    auto timer = scheduler->every(1ms, [&] { ++ticks; });
    EXPECT_TRUE(calls.empty()) << "not before the event loop runs";
    ASSERT_TRUE(waitUntil([&] { return !calls.empty() && ticks >= 3; }));
    EXPECT_EQ(calls, std::vector{std::this_thread::get_id()});

    timer.reset();
    const int stoppedAt = ticks;
    bool later = false;
    scheduler->callAfter(20ms, [&] { later = true; });
    ASSERT_TRUE(waitUntil([&] { return later; }));
    EXPECT_EQ(ticks, stoppedAt) << "no tick after the subscription ended";
    EXPECT_EQ(calls.size(), 1u) << "a delayed call runs once";
}

TEST(EventLoopScheduler, PendingCallsDieWithTheScheduler) {
    auto scheduler = makeEventLoopScheduler();
    bool called = false;
    scheduler->callAfter(1ms, [&] { called = true; });
    scheduler.reset();
    const auto other = makeEventLoopScheduler();
    bool later = false;
    other->callAfter(20ms, [&] { later = true; });
    ASSERT_TRUE(waitUntil([&] { return later; }));
    EXPECT_FALSE(called);
}

TEST(ThreadPoolRunner, RunsJobsOffTheCallersThread) {
    const auto run = threadPoolRunner();
    std::atomic<std::thread::id> ranOn{};
    run([&] { ranOn = std::this_thread::get_id(); });
    ASSERT_TRUE(waitUntil([&] { return ranOn.load() != std::thread::id{}; }));
    EXPECT_NE(ranOn.load(), std::this_thread::get_id());
}

}  // namespace
}  // namespace lumid::monitor::test
