#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "lumid/card/Slot.hpp"

namespace lumid::sim {

// One background thread that runs posted tasks in order.
class NotificationQueue {
public:
    NotificationQueue();
    // Drops tasks not yet started. May be the last owner inside a task: the thread then ends by
    // itself after that task.
    ~NotificationQueue();
    NotificationQueue(const NotificationQueue&) = delete;
    NotificationQueue& operator=(const NotificationQueue&) = delete;

    void post(std::function<void()> task);
    // Returns once no task is running; at once when called from a task.
    void waitForRunningTask();

private:
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> tasks;
        bool stopping = false;
        std::mutex running;
        std::thread::id worker;
    };
    static void work(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
    std::thread thread_;
};

// Observers of one value, called on a NotificationQueue: first with the value at the time they
// subscribe, then with every change. The owner calls add and notify under its own lock so the
// two arrive in order. After a Subscription is cancelled its observer is never called again;
// cancelling waits for a call in progress unless it happens inside that call.
template <class Value>
class Observers {
public:
    explicit Observers(std::shared_ptr<NotificationQueue> queue)
        : queue_(std::move(queue)), shared_(std::make_shared<Shared>()) {}

    card::Subscription add(std::function<void(const Value&)> observer, const Value& current) {
        std::uint64_t id = 0;
        {
            const std::lock_guard lock(shared_->mutex);
            id = ++shared_->lastId;
            shared_->observers.emplace(id, std::make_shared<Callback>(std::move(observer)));
        }
        deliver(id, current);
        return card::Subscription([shared = std::weak_ptr(shared_), queue = std::weak_ptr(queue_), id] {
            if (const auto alive = shared.lock()) {
                const std::lock_guard lock(alive->mutex);
                alive->observers.erase(id);
            }
            if (const auto alive = queue.lock()) alive->waitForRunningTask();
        });
    }

    void notify(const Value& value) {
        std::vector<std::uint64_t> ids;
        {
            const std::lock_guard lock(shared_->mutex);
            for (const auto& entry : shared_->observers) ids.push_back(entry.first);
        }
        for (const auto id : ids) deliver(id, value);
    }

private:
    using Callback = std::function<void(const Value&)>;
    struct Shared {
        std::mutex mutex;
        std::map<std::uint64_t, std::shared_ptr<Callback>> observers;
        std::uint64_t lastId = 0;
    };

    // The observer is looked up when its turn comes, so a cancelled one is skipped.
    void deliver(std::uint64_t id, const Value& value) {
        queue_->post([shared = std::weak_ptr(shared_), id, value] {
            std::shared_ptr<Callback> callback;
            if (const auto alive = shared.lock()) {
                const std::lock_guard lock(alive->mutex);
                if (const auto found = alive->observers.find(id); found != alive->observers.end()) {
                    callback = found->second;
                }
            }
            if (callback) (*callback)(value);
        });
    }

    std::shared_ptr<NotificationQueue> queue_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace lumid::sim
