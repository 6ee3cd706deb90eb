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

// Whether a reader in this state holds a card: one being powered up or one that does not answer is
// still where the user put the card.
bool holdsCard(SlotState state);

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
    // Observers of the list are also called when the reader service goes away or comes back, even
    // when the list stays the same; `serviceAvailable` then already tells the new answer.
    virtual Subscription observeSlotNames(std::function<void(const std::vector<std::string>&)> observer) = 0;
    // The reader with this name, or nullptr when there is none.
    virtual std::shared_ptr<Slot> slotNamed(const std::string& name) = 0;
    // Whether the system's reader service answers. While it does not, the list is empty: that means
    // "no service", not "no reader plugged in". Backends without a service of their own always answer.
    virtual bool serviceAvailable() const { return true; }
};

// The reader to follow among `names` (in the service's order): the first that holds a card, else the
// first; nullopt without readers. `stateOf` tells a listed reader's current state.
std::optional<std::string> readerToFollow(const std::vector<std::string>& names,
                                          const std::function<SlotState(const std::string&)>& stateOf);

}  // namespace lumid::card
