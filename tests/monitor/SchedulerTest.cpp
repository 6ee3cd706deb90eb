// The real scheduler and background runner the app uses when nothing else is given.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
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
    // Three ticks show that the timer repeats, which a single one would not.
    ASSERT_TRUE(waitUntil([&] { return !calls.empty() && ticks >= 3; }));
    EXPECT_EQ(calls, std::vector{std::this_thread::get_id()});

    timer.reset();
    const int stoppedAt = ticks;
    bool later = false;
    // The 20 ms call keeps the event loop running far longer than the 1 ms interval, so a timer
    // that was still alive would tick before the comparison.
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
    // The dropped call was due after 1 ms. Waiting 20 ms on a second scheduler gives it ample time
    // to run if it had survived.
    other->callAfter(20ms, [&] { later = true; });
    ASSERT_TRUE(waitUntil([&] { return later; }));
    EXPECT_FALSE(called);
}

TEST(OwnThreadRunner, RunsJobsOneAfterAnotherOnOneThreadOfItsOwn) {
    const auto run = ownThreadRunner();
    std::mutex mutex;
    std::vector<std::thread::id> ranOn;
    int inside = 0;
    int mostAtOnce = 0;
    for (int job = 0; job < 3; ++job) {
        run([&] {
            {
                const std::lock_guard lock(mutex);
                // Counts the jobs that are inside at this moment; two overlapping jobs would raise
                // the maximum to 2.
                mostAtOnce = std::max(mostAtOnce, ++inside);
            }
            // Yields without the lock, giving a job on another thread the chance to enter while
            // this one is still counted.
            std::this_thread::yield();
            const std::lock_guard lock(mutex);
            --inside;
            ranOn.push_back(std::this_thread::get_id());
        });
    }
    // The jobs refer to locals of this test, so it waits for all three before checking. After that
    // the list no longer changes and is read without the lock.
    ASSERT_TRUE(waitUntil([&] {
        const std::lock_guard lock(mutex);
        return ranOn.size() == 3;
    }));
    EXPECT_EQ(mostAtOnce, 1);
    EXPECT_NE(ranOn[0], std::this_thread::get_id());
    EXPECT_EQ(ranOn[1], ranOn[0]);
    EXPECT_EQ(ranOn[2], ranOn[0]);
}

TEST(ThreadPoolRunner, RunsJobsOffTheCallersThread) {
    const auto run = threadPoolRunner();
    // A default-constructed id belongs to no running thread, so it serves as the mark for a job
    // that has not run yet.
    std::atomic<std::thread::id> ranOn{};
    run([&] { ranOn = std::this_thread::get_id(); });
    ASSERT_TRUE(waitUntil([&] { return ranOn.load() != std::thread::id{}; }));
    EXPECT_NE(ranOn.load(), std::this_thread::get_id());
}

}  // namespace
}  // namespace lumid::monitor::test
