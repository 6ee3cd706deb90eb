#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lumid/base/Bytes.hpp"
#include "lumid/card/Slot.hpp"
#include "lumid/sim/VirtualCard.hpp"

namespace lumid::pkcs11::test {

// A card as the test reader holds it: its ATR, its answer (data and status word) to each command,
// and what releasing a sensitive channel does to it.
struct TestCard {
    Bytes atr;
    std::function<Bytes(ByteView)> answer;
    std::function<void()> reset = [] {};
};

// The virtual card; `answer` may stand in for it where it returns something.
TestCard cardOf(std::shared_ptr<sim::VirtualCard> virtualCard,
                std::function<std::optional<Bytes>(ByteView)> answer = {});
// A card of some other application, with an ATR of our list or not: it answers every command with
// "file not found".
TestCard foreignCard(Bytes atr);

// One reader that the test fills and empties itself; observers hear of it at once, on the test's
// thread. Counts the commands its cards receive.
class TestReader final : public card::Slot, public std::enable_shared_from_this<TestReader> {
public:
    explicit TestReader(std::string name = "Test Reader") : name_(std::move(name)) {}

    // Puts `card` in, taking out the one that was there.
    void insert(TestCard card);
    void remove();
    std::uint64_t commandCount() const { return commands_->load(); }

    std::string name() const override { return name_; }
    card::SlotState state() const override;
    std::optional<Bytes> atr() const override;
    std::unique_ptr<card::SmartCard> makeSmartCard() override;
    card::Subscription observeState(std::function<void(card::SlotState)> observer) override;

private:
    struct Insertion;
    void publish(card::SlotState state);

    const std::string name_;
    mutable std::mutex mutex_;
    std::shared_ptr<Insertion> insertion_;
    std::map<int, std::function<void(card::SlotState)>> observers_;
    int nextObserver_ = 0;
    std::shared_ptr<std::atomic<std::uint64_t>> commands_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

// The test readers as the only readers there are.
class TestReaders final : public card::SlotManager {
public:
    explicit TestReaders(std::vector<std::shared_ptr<TestReader>> readers) : readers_(std::move(readers)) {}

    std::vector<std::string> slotNames() const override;
    card::Subscription observeSlotNames(
        std::function<void(const std::vector<std::string>&)> observer) override;
    std::shared_ptr<card::Slot> slotNamed(const std::string& name) override;

private:
    std::vector<std::shared_ptr<TestReader>> readers_;
};

}  // namespace lumid::pkcs11::test
