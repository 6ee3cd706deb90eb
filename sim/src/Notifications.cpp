/*
 * Runs posted tasks in order on one thread. The queue object and the thread share ownership of the
 * state, so the loop can still finish after the queue is gone. One mutex guards the task list and
 * the flags, the other is held while a task runs.
 */
#include "Notifications.hpp"

namespace lumid::sim {

NotificationQueue::NotificationQueue() : state_(std::make_shared<State>()) {
    thread_ = std::thread(&NotificationQueue::work, state_);
    const std::lock_guard lock(state_->mutex);
    state_->worker = thread_.get_id();
}

NotificationQueue::~NotificationQueue() {
    {
        const std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_all();
    if (thread_.get_id() == std::this_thread::get_id()) {
        // A thread cannot join itself.
        thread_.detach();
    } else {
        thread_.join();
    }
}

void NotificationQueue::post(std::function<void()> task) {
    {
        const std::lock_guard lock(state_->mutex);
        state_->tasks.push_back(std::move(task));
    }
    state_->wake.notify_one();
}

void NotificationQueue::waitForRunningTask() {
    {
        const std::lock_guard lock(state_->mutex);
        if (state_->worker == std::this_thread::get_id()) return;
    }
    const std::lock_guard running(state_->running);
}

void NotificationQueue::work(const std::shared_ptr<State>& state) {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(state->mutex);
            state->wake.wait(lock, [&] { return state->stopping || !state->tasks.empty(); });
            // Tested before the list, so waiting tasks are dropped.
            if (state->stopping) return;
            task = std::move(state->tasks.front());
            state->tasks.pop_front();
        }
        const std::lock_guard running(state->running);
        task();
    }
}

}  // namespace lumid::sim
