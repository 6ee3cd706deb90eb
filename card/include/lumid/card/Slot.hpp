#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lumid/base/Bytes.hpp"
#include "lumid/card/SmartCard.hpp"

namespace lumid::card {

enum class SlotState { missing = 0, empty = 1, probing = 2, muteCard = 3, validCard = 4 };

const char* slotStateName(SlotState state);

// Keeps an observation alive; the callback is never called after this is destroyed or reset.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, {})) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            reset();
            cancel_ = std::exchange(other.cancel_, {});
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }

    void reset() {
        if (cancel_) std::exchange(cancel_, {})();
    }

private:
    std::function<void()> cancel_;
};

// One reader. Observers may be called on any thread: once with the current value, then on every
// change.
class Slot {
public:
    virtual ~Slot() = default;

    virtual std::string name() const = 0;
    virtual SlotState state() const = 0;
    virtual std::optional<Bytes> atr() const = 0;
    // A new channel to the card in the reader, or nullptr when there is no card to talk to.
    virtual std::unique_ptr<SmartCard> makeSmartCard() = 0;
    virtual Subscription observeState(std::function<void(SlotState)> observer) = 0;
};

class SlotManager {
public:
    virtual ~SlotManager() = default;

    virtual std::vector<std::string> slotNames() const = 0;
    virtual Subscription observeSlotNames(std::function<void(const std::vector<std::string>&)> observer) = 0;
    // The reader with this name, or nullptr when there is none.
    virtual std::shared_ptr<Slot> slotNamed(const std::string& name) = 0;
};

}  // namespace lumid::card
