#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "lumid/card/Slot.hpp"

namespace lumid::monitor {

// The clock of an object that lives on one thread's event loop: one-off delayed calls and a repeating
// tick, both run on that thread. Tests replace it with a clock they advance by hand.
class Scheduler {
public:
    virtual ~Scheduler() = default;

    // Calls `action` once, `delay` from now. Nothing cancels it: the action checks whether it is
    // still wanted.
    virtual void callAfter(std::chrono::milliseconds delay, std::function<void()> action) = 0;
    // Calls `tick` every `interval` until the returned subscription ends.
    virtual card::Subscription every(std::chrono::milliseconds interval, std::function<void()> tick) = 0;
};

// Qt timers in the event loop of the thread that creates it.
std::shared_ptr<Scheduler> makeEventLoopScheduler();

// Hands a job to some other thread and returns at once.
using BackgroundRunner = std::function<void(std::function<void()> job)>;

// Qt's global thread pool.
BackgroundRunner threadPoolRunner();

// One thread of its own (made when needed), which runs the jobs one after another. Whoever drops
// the last copy of the runner waits for the job that is running.
BackgroundRunner ownThreadRunner();

}  // namespace lumid::monitor
