#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lumid/card/Slot.hpp"
#include "lumid/sim/VirtualCard.hpp"

namespace lumid::sim {

class NotificationQueue;
template <class Value>
class Observers;
struct CardInsertion;

// A reader of the in-process backend. A VirtualCard can be put in and taken out; channels made
// while it is in talk to it directly. Made by SimulatedSlotManager::addReader.
class SimulatedSlot final : public card::Slot {
public:
    class Key {
        friend class SimulatedSlotManager;
        Key() = default;
    };
    SimulatedSlot(Key, std::string name, std::shared_ptr<NotificationQueue> notifications);
    ~SimulatedSlot() override;

    // Puts `card` in, powering it up (a card already in is taken out first). Observers see
    // probing, then validCard. Throws std::logic_error when the reader has been removed.
    void insert(std::shared_ptr<VirtualCard> card);
    // Takes the card out: channels to it fail with TransmissionError from now on.
    void remove();
    std::shared_ptr<VirtualCard> card() const;

    std::string name() const override;
    card::SlotState state() const override;
    std::optional<Bytes> atr() const override;
    // Channels take exclusive sessions with a lock shared by all channels to the same insertion,
    // and reset the card when a sensitive channel is destroyed.
    std::unique_ptr<card::SmartCard> makeSmartCard() override;
    card::Subscription observeState(std::function<void(card::SlotState)> observer) override;

private:
    friend class SimulatedSlotManager;
    void unplug();
    void setState(card::SlotState state);

    const std::string name_;
    mutable std::mutex mutex_;
    card::SlotState state_ = card::SlotState::empty;
    std::shared_ptr<CardInsertion> insertion_;
    std::unique_ptr<Observers<card::SlotState>> observers_;
};

// The in-process reader backend: named readers that tests add and remove. Observers are called on
// one background thread shared by the manager and its readers, in the order of the changes.
class SimulatedSlotManager final : public card::SlotManager {
public:
    SimulatedSlotManager();
    ~SimulatedSlotManager() override;
    SimulatedSlotManager(const SimulatedSlotManager&) = delete;
    SimulatedSlotManager& operator=(const SimulatedSlotManager&) = delete;

    // Throws std::invalid_argument when a reader of that name exists.
    std::shared_ptr<SimulatedSlot> addReader(const std::string& name);
    // The reader disappears from the list and its slot reports missing. Unknown names are ignored.
    void removeReader(const std::string& name);
    // The reader with this name, or nullptr.
    std::shared_ptr<SimulatedSlot> reader(const std::string& name) const;

    std::vector<std::string> slotNames() const override;
    card::Subscription observeSlotNames(
        std::function<void(const std::vector<std::string>&)> observer) override;
    std::shared_ptr<card::Slot> slotNamed(const std::string& name) override;

private:
    std::vector<std::string> namesLocked() const;

    std::shared_ptr<NotificationQueue> notifications_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<SimulatedSlot>> readers_;
    std::unique_ptr<Observers<std::vector<std::string>>> observers_;
};

}  // namespace lumid::sim
