/*
 * Simulates card readers that come and go and take virtual cards. The manager owns the list of
 * readers, and a reader holds at most one insertion at a time. A channel keeps the insertion it
 * was made from, not the reader, so it stays refused once that card is out, even if another card
 * follows. State and name changes are posted to one queue shared by the manager and its readers,
 * under the lock of whoever changed. Where both locks are needed, the manager's is taken before
 * the reader's.
 */
#include "lumid/sim/SimulatedSlot.hpp"

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "Notifications.hpp"

namespace lumid::sim {

// One stay of a card in a reader. Channels keep it, so they notice when the card has gone, and
// its lock makes sessions exclusive across all channels to the card.
struct CardInsertion {
    explicit CardInsertion(std::shared_ptr<VirtualCard> inserted) : card(std::move(inserted)) {}

    const std::shared_ptr<VirtualCard> card;
    std::mutex session;
    // Atomic because a reader clears it under its own lock while channels read it under the
    // session lock.
    std::atomic<bool> present{true};
};

namespace {

// The flag is cleared first, so an exchange that starts after the reset finds the card gone.
void takeOut(CardInsertion& insertion) {
    insertion.present = false;
    insertion.card->reset();
}

class SimulatedSmartCard final : public card::SmartCard {
public:
    explicit SimulatedSmartCard(std::shared_ptr<CardInsertion> insertion)
        : insertion_(std::move(insertion)) {}

    // Releasing a sensitive channel power-cycles the card, so a verified PIN dies with it. A card
    // already taken out was reset then.
    ~SimulatedSmartCard() override { resetIfSensitive(); }

protected:
    // Outside a session a single exchange still waits for another channel's session to end.
    Bytes transmit(ByteView command) override {
        // Stays empty inside a session: this channel already holds the mutex, and a std::mutex
        // must not be locked twice by one thread.
        std::unique_lock<std::mutex> exchange;
        if (sessionDepth_ == 0) exchange = std::unique_lock(insertion_->session);
        requirePresent();
        return insertion_->card->process(command);
    }

    // Sessions nest on one channel, as PC/SC transactions on one handle do.
    void beginSession() override {
        if (sessionDepth_ == 0) {
            std::unique_lock lock(insertion_->session);
            // If this throws, the lock object still owns the mutex and frees it, and the depth
            // stays 0.
            requirePresent();
            // Keeps the mutex locked beyond this scope; endSession unlocks it by hand. The
            // outermost begin and end must therefore run on the same thread.
            lock.release();
        }
        ++sessionDepth_;
    }

    void endSession(SessionEnd end) noexcept override {
        // Resets at any depth, and before the unlock, so a channel waiting for the session meets a
        // card without the old state.
        if (end == SessionEnd::resetCard) insertion_->card->reset();
        if (--sessionDepth_ == 0) insertion_->session.unlock();
    }

private:
    void requirePresent() const {
        if (!insertion_->present)
            throw card::TransmissionError("the card has been removed from the reader",
                                          card::TransmissionFailure::cardRemoved);
    }

    const std::shared_ptr<CardInsertion> insertion_;
    int sessionDepth_ = 0;
};

}  // namespace

SimulatedSlot::SimulatedSlot(Key, std::string name, std::shared_ptr<NotificationQueue> notifications)
    : name_(std::move(name)),
      observers_(std::make_unique<Observers<card::SlotState>>(std::move(notifications))) {}

SimulatedSlot::~SimulatedSlot() {
    // Channels may outlive the reader; this makes their next exchange fail as for a removed card.
    if (insertion_) insertion_->present = false;
}

void SimulatedSlot::insert(std::shared_ptr<VirtualCard> card) {
    if (!card) throw std::invalid_argument("no card to insert");
    const std::lock_guard lock(mutex_);
    if (state_ == card::SlotState::missing)
        throw std::logic_error("the reader " + name_ + " has been removed");
    // Swapping cards reports empty, probing, validCard; filling an empty reader reports just the
    // last two.
    if (insertion_) {
        takeOut(*insertion_);
        setState(card::SlotState::empty);
    }
    card->reset();
    // A new object for each stay, so channels from an earlier stay remain refused even when the
    // same card returns.
    insertion_ = std::make_shared<CardInsertion>(std::move(card));
    setState(card::SlotState::probing);
    setState(card::SlotState::validCard);
}

void SimulatedSlot::remove() {
    const std::lock_guard lock(mutex_);
    if (!insertion_) return;
    // The member is cleared at once, while channels may keep the old insertion alive.
    takeOut(*std::exchange(insertion_, nullptr));
    setState(card::SlotState::empty);
}

void SimulatedSlot::unplug() {
    const std::lock_guard lock(mutex_);
    if (insertion_) takeOut(*std::exchange(insertion_, nullptr));
    // Final: insert throws from here on, and remove finds no insertion and leaves the state alone.
    setState(card::SlotState::missing);
}

// Callers hold mutex_, so notifications are queued in the order of the changes.
void SimulatedSlot::setState(card::SlotState state) {
    state_ = state;
    observers_->notify(state);
}

std::shared_ptr<VirtualCard> SimulatedSlot::card() const {
    const std::lock_guard lock(mutex_);
    return insertion_ ? insertion_->card : nullptr;
}

std::string SimulatedSlot::name() const {
    return name_;
}

card::SlotState SimulatedSlot::state() const {
    const std::lock_guard lock(mutex_);
    return state_;
}

std::optional<Bytes> SimulatedSlot::atr() const {
    const std::lock_guard lock(mutex_);
    if (!insertion_) return std::nullopt;
    return insertion_->card->atr();
}

std::unique_ptr<card::SmartCard> SimulatedSlot::makeSmartCard() {
    const std::lock_guard lock(mutex_);
    if (!insertion_) return nullptr;
    return std::make_unique<SimulatedSmartCard>(insertion_);
}

card::Subscription SimulatedSlot::observeState(std::function<void(card::SlotState)> observer) {
    const std::lock_guard lock(mutex_);
    return observers_->add(std::move(observer), state_);
}

SimulatedSlotManager::SimulatedSlotManager()
    : notifications_(std::make_shared<NotificationQueue>()),
      observers_(std::make_unique<Observers<std::vector<std::string>>>(notifications_)) {}

SimulatedSlotManager::~SimulatedSlotManager() = default;

std::shared_ptr<SimulatedSlot> SimulatedSlotManager::addReader(const std::string& name) {
    const std::lock_guard lock(mutex_);
    // Lookups return the first match, so a second reader of the same name could not be reached.
    if (std::ranges::any_of(readers_, [&](const auto& reader) { return reader->name() == name; })) {
        throw std::invalid_argument("a reader named " + name + " exists already");
    }
    auto reader = std::make_shared<SimulatedSlot>(SimulatedSlot::Key{}, name, notifications_);
    readers_.push_back(reader);
    observers_->notify(namesLocked());
    return reader;
}

void SimulatedSlotManager::removeReader(const std::string& name) {
    const std::lock_guard lock(mutex_);
    const auto found =
        std::ranges::find_if(readers_, [&](const auto& reader) { return reader->name() == name; });
    if (found == readers_.end()) return;
    (*found)->unplug();
    // Others may still own the reader. It was unplugged first, so it reports missing and takes no
    // card.
    readers_.erase(found);
    observers_->notify(namesLocked());
}

std::shared_ptr<SimulatedSlot> SimulatedSlotManager::reader(const std::string& name) const {
    const std::lock_guard lock(mutex_);
    const auto found =
        std::ranges::find_if(readers_, [&](const auto& reader) { return reader->name() == name; });
    return found == readers_.end() ? nullptr : *found;
}

std::vector<std::string> SimulatedSlotManager::slotNames() const {
    const std::lock_guard lock(mutex_);
    return namesLocked();
}

card::Subscription SimulatedSlotManager::observeSlotNames(
    std::function<void(const std::vector<std::string>&)> observer) {
    const std::lock_guard lock(mutex_);
    return observers_->add(std::move(observer), namesLocked());
}

std::shared_ptr<card::Slot> SimulatedSlotManager::slotNamed(const std::string& name) {
    return reader(name);
}

// Expects the caller to hold mutex_. Names come in the order the readers were added.
std::vector<std::string> SimulatedSlotManager::namesLocked() const {
    std::vector<std::string> names;
    names.reserve(readers_.size());
    for (const auto& reader : readers_) names.push_back(reader->name());
    return names;
}

}  // namespace lumid::sim
