#include "MonitorTestSupport.hpp"

#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>

namespace lumid::monitor {

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of the
// type it prints.
void PrintTo(const CardMonitor::Status& status, std::ostream* out) {
    using Kind = CardMonitor::Status::Kind;
    switch (status.kind) {
        case Kind::error:
            *out << "error(\"" << status.text << "\")";
            return;
        case Kind::noAccess:
            *out << "noAccess";
            return;
        case Kind::noReader:
            *out << "noReader";
            return;
        case Kind::noCard:
            *out << "noCard";
            return;
        case Kind::probing:
            *out << "probing";
            return;
        case Kind::unsupportedCard:
            *out << "unsupportedCard";
            return;
        case Kind::reading:
            *out << "reading";
            return;
        case Kind::ready:
            *out << "ready";
            return;
    }
}

void PrintTo(const SelfTestState& state, std::ostream* out) {
    using Kind = SelfTestState::Kind;
    switch (state.kind) {
        case Kind::passed:
            *out << "passed(\"" << state.text << "\")";
            return;
        case Kind::failed:
            *out << "failed(\"" << state.text << "\")";
            return;
        case Kind::idle:
            *out << "idle";
            return;
        case Kind::running:
            *out << "running";
            return;
        case Kind::cancelled:
            *out << "cancelled";
            return;
    }
}

}  // namespace lumid::monitor

namespace lumid::monitor::test {

const sim::TestPKI& sharedPKI() {
    // Built on the first call and shared by every later one in the process. Its certificates name
    // the default profile's holder, which is why makeCard asks for the holder of its own profile.
    static const sim::TestPKI pki =
        sim::TestPKI::loadOrCreate(LUMID_MONITOR_TEST_PKI_DIR, sim::CardProfile{}.certificateHolder());
    return pki;
}

std::shared_ptr<sim::VirtualCard> makeCard(const sim::CardProfile& profile) {
    return std::make_shared<sim::VirtualCard>(profile, sharedPKI().withHolder(profile.certificateHolder()));
}

// A chain of up to eight posts, each made by the one before, is delivered in full. It does not
// wait for other threads.
void settle() {
    // Qt delivers only what was posted before each pass began; the monitor's chains are short.
    for (int pass = 0; pass < 8; ++pass) QCoreApplication::sendPostedEvents();
}

bool waitUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // The condition is tested before the deadline, so one that already holds returns true without
    // running the event loop.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

void ManualClock::callAfter(std::chrono::milliseconds delay, std::function<void()> action) {
    entries_.emplace(++lastID_, Entry{now_ + delay, 0ms, std::move(action)});
}

card::Subscription ManualClock::every(std::chrono::milliseconds interval, std::function<void()> tick) {
    const auto id = ++lastID_;
    entries_.emplace(id, Entry{now_ + interval, interval, std::move(tick)});
    // Cancelling erases by id, which does nothing if the entry is already gone. The clock must
    // outlive the subscription, because the callback holds a plain pointer to it.
    return card::Subscription([this, id] { entries_.erase(id); });
}

std::size_t ManualClock::repeatingTimers() const {
    return static_cast<std::size_t>(std::count_if(
        entries_.begin(), entries_.end(), [](const auto& entry) { return entry.second.interval > 0ms; }));
}

void ManualClock::advance(std::chrono::milliseconds duration) {
    const auto target = now_ + duration;
    // The search starts afresh on each pass because an action may add or remove entries. With a
    // 1000 ms timer started at 0, advance(2500ms) ticks at 1000 and 2000, leaves the next due at
    // 3000 and ends with the clock at 2500.
    for (;;) {
        // The earliest entry due by the target; at equal times, the one scheduled first.
        const auto next =
            std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
                return std::pair(a.second.due, a.first) < std::pair(b.second.due, b.first);
            });
        if (next == entries_.end() || next->second.due > target) break;
        now_ = next->second.due;
        // Copied, since the entry may be erased below or by the action itself when it ends its own
        // subscription; the function must survive its own run.
        const std::function<void()> action = next->second.action;
        if (next->second.interval == 0ms) {
            entries_.erase(next);
        } else {
            next->second.due += next->second.interval;
        }
        action();
    }
    now_ = target;
}

BackgroundRunner ManualBackground::runner() {
    return [this](std::function<void()> job) {
        const std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    };
}

std::size_t ManualBackground::pending() const {
    const std::lock_guard lock(mutex_);
    return jobs_.size();
}

void ManualBackground::runAll() {
    std::vector<std::function<void()>> jobs;
    {
        // The jobs are taken out under the lock and run without it. A job that hands over another
        // one would otherwise deadlock, and that new job now stays pending for the next run.
        const std::lock_guard lock(mutex_);
        jobs.swap(jobs_);
    }
    // Joining before the next thread starts keeps the jobs in order and never overlapping.
    for (auto& job : jobs) std::thread(std::move(job)).join();
}

void ManualBackground::runFirst() {
    std::function<void()> job;
    {
        const std::lock_guard lock(mutex_);
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.erase(jobs_.begin());
    }
    std::thread(std::move(job)).join();
}

std::vector<std::string> ListedTokens::tokenIDs() {
    std::vector<std::string> ids;
    std::function<void()> afterRead;
    {
        const std::lock_guard lock(mutex_);
        callers_.push_back(std::this_thread::get_id());
        ids = ids_;
        afterRead = afterRead_;
    }
    // Runs on a copy and outside the lock, so the action may call set(). If the list is {A} and
    // the action sets {B}, this call still returns {A} and the next one {B}.
    if (afterRead) afterRead();
    return ids;
}

void ListedTokens::afterEachRead(std::function<void()> action) {
    const std::lock_guard lock(mutex_);
    afterRead_ = std::move(action);
}

std::vector<std::thread::id> ListedTokens::callers() {
    const std::lock_guard lock(mutex_);
    return callers_;
}

void ListedTokens::set(std::vector<std::string> ids) {
    const std::lock_guard lock(mutex_);
    ids_ = std::move(ids);
}

CardThreads::CardThreads(sim::VirtualCard& card) {
    // The observer shares ownership of the record instead of pointing at this object, so the card
    // may go on calling it after the CardThreads is destroyed.
    card.setExchangeObserver([shared = shared_](const sim::LoggedAPDU&) {
        const std::lock_guard lock(shared->mutex);
        shared->threads.push_back(std::this_thread::get_id());
    });
}

std::vector<std::thread::id> CardThreads::threads() const {
    const std::lock_guard lock(shared_->mutex);
    return shared_->threads;
}

}  // namespace lumid::monitor::test
