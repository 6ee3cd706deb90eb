/*
 * Runs work later or elsewhere through Qt: timed calls fire from an event loop, while the two
 * runners hand their jobs to thread pools.
 */
#include "lumid/monitor/Scheduler.hpp"

#include <QObject>
#include <QThreadPool>
#include <QTimer>

namespace lumid::monitor {

namespace {

class EventLoopScheduler final : public Scheduler {
public:
    void callAfter(std::chrono::milliseconds delay, std::function<void()> action) override {
        // Calls still pending when the scheduler goes are dropped with its context object.
        QTimer::singleShot(delay, &context_, std::move(action));
    }

    card::Subscription every(std::chrono::milliseconds interval, std::function<void()> tick) override {
        auto timer = std::make_shared<QTimer>();
        timer->setInterval(interval);
        QObject::connect(timer.get(), &QTimer::timeout, timer.get(), std::move(tick));
        timer->start();
        // The captured pointer keeps the timer alive for the subscription. Qt requires the stop to
        // happen on the timer's own thread.
        return card::Subscription([timer] { timer->stop(); });
    }

private:
    QObject context_;
};

}  // namespace

std::shared_ptr<Scheduler> makeEventLoopScheduler() {
    return std::make_shared<EventLoopScheduler>();
}

BackgroundRunner threadPoolRunner() {
    return [](std::function<void()> job) { QThreadPool::globalInstance()->start(std::move(job)); };
}

BackgroundRunner ownThreadRunner() {
    auto pool = std::make_shared<QThreadPool>();
    // With a single thread, jobs run one after another. The returned runner and its copies share
    // the pool, whose destructor waits for jobs still running.
    pool->setMaxThreadCount(1);
    return [pool](std::function<void()> job) { pool->start(std::move(job)); };
}

}  // namespace lumid::monitor
