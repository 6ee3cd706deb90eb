/*
 * Simulates a card reader in memory. An inserted card becomes a shared Insertion object, and the
 * channels made for it hold only weak references, so dropping that object on removal makes their
 * next command fail. Commands travel from the channel to the card's answer function and are
 * counted on the way. State changes are made under the mutex but announced after it is released,
 * so observers can call back into the reader.
 */
#include "TestReader.hpp"

#include <utility>

namespace lumid::pkcs11::test {

// The counter is shared with the reader, so the count runs on across insertions instead of
// starting again with each card.
struct TestReader::Insertion {
    TestCard card;
    std::shared_ptr<std::atomic<std::uint64_t>> commands;
};

namespace {

// A channel to one insertion; it fails once the card is out, and resets the card when released
// sensitive, as PC/SC does.
class TestChannel final : public card::SmartCard {
public:
    // A template because Insertion is a private type of TestReader and cannot be named here; the
    // type is deduced from the argument.
    template <class Insertion>
    explicit TestChannel(const std::shared_ptr<Insertion>& insertion)
        : answer_([weak = std::weak_ptr(insertion)](ByteView command) {
              // The locked pointer keeps the card alive until its answer is complete, even if it
              // is removed meanwhile.
              const auto current = weak.lock();
              if (!current) throw card::TransmissionError("the card was taken out");
              ++*current->commands;
              return current->card.answer(command);
          }),
          reset_([weak = std::weak_ptr(insertion)] {
              if (const auto current = weak.lock()) current->card.reset();
          }) {}
    // Has to happen in this destructor: once the base's runs, the endSession override and reset_
    // are gone.
    ~TestChannel() override { resetIfSensitive(); }

protected:
    Bytes transmit(ByteView command) override { return answer_(command); }
    void beginSession() override {}
    void endSession(SessionEnd end) noexcept override {
        if (end == SessionEnd::resetCard) reset_();
    }

private:
    std::function<Bytes(ByteView)> answer_;
    std::function<void()> reset_;
};

}  // namespace

TestCard cardOf(std::shared_ptr<sim::VirtualCard> virtualCard,
                std::function<std::optional<Bytes>(ByteView)> answer) {
    TestCard card;
    card.atr = virtualCard->atr();
    card.answer = [virtualCard, answer = std::move(answer)](ByteView command) {
        if (answer) {
            // A command answered here never reaches the virtual card, so its state does not
            // change; nullopt passes the command on.
            if (auto own = answer(command)) return std::move(*own);
        }
        return virtualCard->process(command);
    };
    card.reset = [virtualCard] { virtualCard->reset(); };
    return card;
}

TestCard foreignCard(Bytes atr) {
    return {std::move(atr), [](ByteView) { return Bytes{0x6A, 0x82}; }};
}

void TestReader::insert(TestCard card) {
    // Removing first lets observers hear empty before validCard, so a swap looks like two changes.
    if (state() == card::SlotState::validCard) remove();
    {
        const std::lock_guard lock(mutex_);
        insertion_ = std::make_shared<Insertion>(Insertion{std::move(card), commands_});
    }
    publish(card::SlotState::validCard);
}

void TestReader::remove() {
    {
        const std::lock_guard lock(mutex_);
        insertion_.reset();
    }
    publish(card::SlotState::empty);
}

card::SlotState TestReader::state() const {
    const std::lock_guard lock(mutex_);
    return insertion_ ? card::SlotState::validCard : card::SlotState::empty;
}

std::optional<Bytes> TestReader::atr() const {
    const std::lock_guard lock(mutex_);
    if (!insertion_) return std::nullopt;
    return insertion_->card.atr;
}

std::unique_ptr<card::SmartCard> TestReader::makeSmartCard() {
    const std::lock_guard lock(mutex_);
    if (!insertion_) return nullptr;
    return std::make_unique<TestChannel>(insertion_);
}

card::Subscription TestReader::observeState(std::function<void(card::SlotState)> observer) {
    int id = 0;
    {
        const std::lock_guard lock(mutex_);
        id = nextObserver_++;
        observers_.emplace(id, observer);
    }
    // Called after registration, so no change is missed in between, though one may be reported
    // twice. The mutex must be free here, since state() locks it.
    observer(state());
    // The weak reference lets the subscription outlive the reader. It needs a reader owned by a
    // shared_ptr; otherwise it is empty and the observer is never erased.
    return card::Subscription([weak = weak_from_this(), id] {
        if (const auto self = weak.lock()) {
            const std::lock_guard lock(self->mutex_);
            self->observers_.erase(id);
        }
    });
}

void TestReader::publish(card::SlotState state) {
    std::vector<std::function<void(card::SlotState)>> observers;
    {
        const std::lock_guard lock(mutex_);
        // Works on a copy, so an observer may unsubscribe during the calls without deadlock or a
        // broken iterator.
        for (const auto& [id, observer] : observers_) observers.push_back(observer);
    }
    for (const auto& observer : observers) observer(state);
}

card::Subscription TestReaders::observeSlotNames(
    std::function<void(const std::vector<std::string>&)> observer) {
    observer(slotNames());
    // The set of readers is fixed at construction, so one report is enough and there is nothing to
    // unsubscribe.
    return {};
}

std::vector<std::string> TestReaders::slotNames() const {
    std::vector<std::string> names;
    for (const auto& reader : readers_) names.push_back(reader->name());
    return names;
}

std::shared_ptr<card::Slot> TestReaders::slotNamed(const std::string& name) {
    for (const auto& reader : readers_) {
        if (reader->name() == name) return reader;
    }
    return nullptr;
}

}  // namespace lumid::pkcs11::test
