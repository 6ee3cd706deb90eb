#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lumid/card/Slot.hpp"
#include "lumid/sim/SimulatedSlot.hpp"
#include "lumid/sim/VirtualCard.hpp"

namespace lumid::monitor::test {

// Observers called at once on the caller's thread: first with the current value, then with each
// announced one.
template <class Value>
class Announcer {
public:
    card::Subscription add(std::function<void(const Value&)> observer, const Value& current) {
        const int id = ++lastID_;
        observers_.emplace(id, std::move(observer));
        ++started_;
        observers_.at(id)(current);
        return card::Subscription([alive = std::weak_ptr(alive_), this, id] {
            if (alive.lock()) observers_.erase(id);
        });
    }
    void announce(const Value& value) {
        const auto observers = observers_;
        for (const auto& [id, observer] : observers) observer(value);
    }
    std::size_t started() const { return started_; }

private:
    std::shared_ptr<int> alive_ = std::make_shared<int>();
    std::map<int, std::function<void(const Value&)>> observers_;
    int lastID_ = 0;
    std::size_t started_ = 0;
};

// A reader whose reports the test steers, in front of a simulated reader that holds the virtual card
// and makes the card channels. Reports reach observers on the test's thread, at once.
class ManualSlot final : public card::Slot {
public:
    ManualSlot(std::string name, std::shared_ptr<sim::SimulatedSlot> simulated);

    // The card goes in: probing, then validCard.
    void insert(std::shared_ptr<sim::VirtualCard> card);
    // The card comes out: empty.
    void remove();
    // Reports `state`, whatever card is in.
    void announce(card::SlotState state);
    // The reader behind the reports: changing its card reports nothing.
    sim::SimulatedSlot& simulated() { return *simulated_; }
    // How many observations of the state have been started.
    std::size_t observationsStarted() const { return observers_.started(); }

    std::string name() const override { return name_; }
    card::SlotState state() const override { return state_; }
    std::optional<Bytes> atr() const override { return simulated_->atr(); }
    std::unique_ptr<card::SmartCard> makeSmartCard() override { return simulated_->makeSmartCard(); }
    card::Subscription observeState(std::function<void(card::SlotState)> observer) override;

private:
    const std::string name_;
    const std::shared_ptr<sim::SimulatedSlot> simulated_;
    std::atomic<card::SlotState> state_ = card::SlotState::empty;  // read by the signing service's threads
    Announcer<card::SlotState> observers_;
};

// Readers whose list the test steers; see ManualSlot.
class ManualReaders final : public card::SlotManager {
public:
    // A new reader at the end of the list.
    std::shared_ptr<ManualSlot> addReader(const std::string& name);
    // The reader goes: its slot reports missing, then the list goes without it.
    void removeReader(const std::string& name);
    // Reports a list on its own, the slots left as they are (pcscd may report the list before a slot).
    void announceNames(std::vector<std::string> names);

    std::vector<std::string> slotNames() const override { return names_; }
    card::Subscription observeSlotNames(
        std::function<void(const std::vector<std::string>&)> observer) override;
    // The reader of that name while it is listed.
    std::shared_ptr<card::Slot> slotNamed(const std::string& name) override;

private:
    sim::SimulatedSlotManager simulated_;
    std::map<std::string, std::shared_ptr<ManualSlot>> slots_;
    std::vector<std::string> names_;
    Announcer<std::vector<std::string>> observers_;
};

}  // namespace lumid::monitor::test
