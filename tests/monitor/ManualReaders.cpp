/*
 * Lets a test decide when observers hear of a card or a reader. The simulated side is changed
 * first and the report follows on the calling thread. ManualReaders keeps its slots and the listed
 * names apart, so the list can differ from the slots that exist.
 */
#include "ManualReaders.hpp"

#include <algorithm>

namespace lumid::monitor::test {

ManualSlot::ManualSlot(std::string name, std::shared_ptr<sim::SimulatedSlot> simulated)
    : name_(std::move(name)), simulated_(std::move(simulated)) {}

void ManualSlot::insert(std::shared_ptr<sim::VirtualCard> card) {
    // The card is in before probing is reported, so an observer that reacts by opening it finds
    // it.
    simulated_->insert(std::move(card));
    announce(card::SlotState::probing);
    announce(card::SlotState::validCard);
}

void ManualSlot::remove() {
    simulated_->remove();
    announce(card::SlotState::empty);
}

void ManualSlot::announce(card::SlotState state) {
    // Stored first, so an observer that calls state() reads the value it was just told.
    state_ = state;
    observers_.announce(state);
}

card::Subscription ManualSlot::observeState(std::function<void(card::SlotState)> observer) {
    return observers_.add(std::move(observer), state_.load());
}

std::shared_ptr<ManualSlot> ManualReaders::addReader(const std::string& name) {
    auto slot = std::make_shared<ManualSlot>(name, simulated_.addReader(name));
    slots_.emplace(name, slot);
    names_.push_back(name);
    observers_.announce(names_);
    return slot;
}

void ManualReaders::removeReader(const std::string& name) {
    const auto found = slots_.find(name);
    if (found == slots_.end()) return;
    simulated_.removeReader(name);
    // The slot is still in the map and in the list while its observers hear this.
    found->second->announce(card::SlotState::missing);
    slots_.erase(found);
    std::erase(names_, name);
    observers_.announce(names_);
}

void ManualReaders::announceNames(std::vector<std::string> names) {
    names_ = std::move(names);
    observers_.announce(names_);
}

card::Subscription ManualReaders::observeSlotNames(
    std::function<void(const std::vector<std::string>&)> observer) {
    return observers_.add(std::move(observer), names_);
}

std::shared_ptr<card::Slot> ManualReaders::slotNamed(const std::string& name) {
    const auto found = slots_.find(name);
    // After announceNames({}) a slot is kept but not found; announcing its name again brings it
    // back. A listed name without a slot gives nullptr too.
    const bool listed = std::find(names_.begin(), names_.end(), name) != names_.end();
    return found != slots_.end() && listed ? found->second : nullptr;
}

}  // namespace lumid::monitor::test
