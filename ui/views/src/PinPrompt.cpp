#include "lumid/ui/views/PinPrompt.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include <QCoreApplication>
#include <QMetaObject>

#include "SecretText.hpp"
#include "lumid/monitor/PINChange.hpp"

namespace lumid::ui::views {

// What the asking thread and the main thread share; outlives the prompt while a question waits.
class PinPrompt::Exchange final {
public:
    explicit Exchange(PinPrompt* prompt) : prompt_(prompt), owner_(std::this_thread::get_id()) {}

    std::optional<SecretBytes> ask() {
        std::unique_lock lock(mutex_);
        // The main thread cannot wait for itself, and one question is asked at a time.
        if (!prompt_ || asking_ || std::this_thread::get_id() == owner_) return std::nullopt;
        asking_ = true;
        answered_ = false;
        // Posted while the prompt certainly exists: its destructor takes the lock first, and Qt drops
        // the events of an object that is destroyed.
        QMetaObject::invokeMethod(prompt_, &PinPrompt::show, Qt::QueuedConnection);
        answer_.wait(lock, [this] { return answered_ || !prompt_; });
        asking_ = false;
        return std::exchange(pin_, std::nullopt);
    }

    // Hands the PIN (none: cancelled) to the waiting thread; false when none waits.
    bool answer(std::optional<SecretBytes> pin) {
        const std::lock_guard lock(mutex_);
        if (!asking_ || answered_) return false;
        pin_ = std::move(pin);
        answered_ = true;
        answer_.notify_all();
        return true;
    }

    // The prompt goes: a waiting question ends without a PIN.
    void close() {
        const std::lock_guard lock(mutex_);
        prompt_ = nullptr;
        answer_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable answer_;
    PinPrompt* prompt_;
    const std::thread::id owner_;
    bool asking_ = false;
    bool answered_ = false;
    std::optional<SecretBytes> pin_;
};

PinPrompt::PinPrompt(QObject* parent) : QObject(parent), exchange_(std::make_shared<Exchange>(this)) {
    if (auto* app = QCoreApplication::instance()) {
        connect(app, &QCoreApplication::aboutToQuit, this, [this] {
            exchange_->close();
            setOpen(false);
        });
    }
}

PinPrompt::~PinPrompt() {
    exchange_->close();
}

monitor::PINPrompt PinPrompt::asker() const {
    return [exchange = exchange_] { return exchange->ask(); };
}

bool PinPrompt::enter(const QString& pin) {
    SecretBytes digits = utf8Secret(pin);
    const bool accepted =
        open_ && monitor::hasPINForm(digits.chars()) && exchange_->answer(std::move(digits));
    if (accepted) setOpen(false);
    return accepted;
}

void PinPrompt::cancel() {
    exchange_->answer(std::nullopt);
    setOpen(false);
}

void PinPrompt::show() {
    setOpen(true);
}

void PinPrompt::setOpen(bool open) {
    if (open_ == open) return;
    open_ = open;
    emit openChanged();
}

}  // namespace lumid::ui::views
