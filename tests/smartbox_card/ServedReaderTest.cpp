// The reader `lumid-cli serve` hands to the signing service, on the in-process readers: what it
// reports as the reader list changes, and which reader the service's card backend then uses.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ServeCommand.hpp"
#include "lumid/sim/SimulatedSlot.hpp"

namespace lumid::cli {
namespace {

// How long the readers' notifications may take before a test gives up; never a measure of speed.
constexpr auto patience = std::chrono::seconds(30);

// The function-local static is set up on the first call and kept until the program ends, so the
// cards inserted in these tests share one set of keys and certificates.
const sim::TestPKI& testPKI() {
    static const sim::TestPKI pki =
        sim::TestPKI::loadOrCreate(LUMID_BACKEND_TEST_PKI_DIR, sim::CardProfile{}.certificateHolder());
    return pki;
}

// What the service reported, in order.
class Reports {
public:
    // The returned function keeps a pointer to this object, so the Reports must outlive whatever
    // holds the recorder. It takes the lock because a report may arrive on another thread than the
    // one in `waitFor`.
    ServedReader::Report recorder() {
        return [this](const std::string& line) {
            const std::lock_guard lock(mutex_);
            lines_.push_back(line);
            changed_.notify_all();
        };
    }

    // The lines once there are `count` of them, or all that came within `patience`.
    std::vector<std::string> waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        // The condition is checked before the first wait and after each wake-up, so lines that
        // came early are not missed. On a timeout the shorter list is returned, and the comparison
        // in the test then shows what is lacking.
        changed_.wait_for(lock, patience, [&] { return lines_.size() >= count; });
        return lines_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

// One change to the simulated readers; `reader` names the reader it happens to.
struct Step {
    enum class Change { add, remove, insertCard, takeCardOut } change;
    std::string reader;
};

// Carries out the steps in order without waiting for a report in between. A card step needs a
// reader that an earlier step added and no step has removed since.
void apply(sim::SimulatedSlotManager& readers, const std::vector<Step>& steps) {
    for (const auto& step : steps) {
        switch (step.change) {
            case Step::Change::add:
                readers.addReader(step.reader);
                break;
            case Step::Change::remove:
                readers.removeReader(step.reader);
                break;
            case Step::Change::insertCard:
                readers.reader(step.reader)
                    ->insert(std::make_shared<sim::VirtualCard>(sim::CardProfile{}, testPKI()));
                break;
            case Step::Change::takeCardOut:
                readers.reader(step.reader)->remove();
                break;
        }
    }
}

// One scenario for either suite below. `name` becomes part of the test's name, so it has to be
// unique within its suite and made of letters, digits or underscores.
struct FollowCase {
    const char* name;
    std::optional<std::string> readerName;  // --reader
    std::vector<Step> steps;
    // The first one for the empty list the readers start with. The last step changes the reader in
    // use, so its report comes after everything an earlier step could have reported.
    std::vector<std::string> reports;
    // The name the card backend must give after the last step, or nullopt when no reader is in
    // use, even if others are still connected.
    std::optional<std::string> usedAtTheEnd;
};

// GoogleTest finds this overload by the argument's type and prints the case name instead of the
// raw bytes of the struct.
void PrintTo(const FollowCase& c, std::ostream* out) {
    *out << c.name;
}

class ServedReaderFollows : public ::testing::TestWithParam<FollowCase> {};

TEST_P(ServedReaderFollows, ReportsOnlyAChangeOfTheReaderInUse) {
    const auto& c = GetParam();
    sim::SimulatedSlotManager readers;
    // The link between the two sides of the test: ServedReader is given this source, and the
    // backend created at the end reads its reader from the same object.
    const auto cards = std::make_shared<smartbox::SmartBoxCardSource>();
    Reports reports;
    // Declared last and so destroyed first, while the readers, the card source and the reports it
    // was given still exist.
    const ServedReader served(readers, cards, c.readerName, reports.recorder());
    apply(readers, c.steps);
    // The whole list is compared, so a needless report for an earlier step would take up a place
    // in it and fail the case, even though the count was reached.
    EXPECT_EQ(reports.waitFor(c.reports.size()), c.reports);

    // The service's sessions see the reader in use, and only that one, once it holds a card.
    for (const auto& name : readers.slotNames()) {
        // The backend names a reader only when it holds a supported card, and the steps of this
        // suite insert none. With a card in each remaining reader, a nullopt can only mean that
        // none is in use: in NamedReader, C ends up with a card but must not be picked in place of
        // B.
        readers.reader(name)->insert(std::make_shared<sim::VirtualCard>(sim::CardProfile{}, testPKI()));
    }
    EXPECT_EQ(smartbox::SmartBoxCardBackend(cards).readerName(), c.usedAtTheEnd);
}

using Change = Step::Change;

// In FirstReader, the empty list gives "reader none" and adding A gives "reader A". Adding B
// changes nothing, removing A moves on to B, adding C is silent again, and removing B leaves C:
// five steps, but four reports with the first. With a reader named, the others come and go without
// a report, and losing the named one gives "reader none" instead of a substitute.
INSTANTIATE_TEST_SUITE_P(Cases, ServedReaderFollows,
                         ::testing::Values(FollowCase{"FirstReader",
                                                      std::nullopt,
                                                      {{Change::add, "A"},
                                                       {Change::add, "B"},
                                                       {Change::remove, "A"},
                                                       {Change::add, "C"},
                                                       {Change::remove, "B"}},
                                                      {"reader none", "reader A", "reader B", "reader C"},
                                                      "C"},
                                           FollowCase{"FirstReaderUntilNone",
                                                      std::nullopt,
                                                      {{Change::add, "A"},
                                                       {Change::add, "B"},
                                                       {Change::remove, "B"},
                                                       {Change::remove, "A"}},
                                                      {"reader none", "reader A", "reader none"},
                                                      std::nullopt},
                                           FollowCase{"NamedReader",
                                                      "B",
                                                      {{Change::add, "A"},
                                                       {Change::add, "B"},
                                                       {Change::add, "C"},
                                                       {Change::remove, "A"},
                                                       {Change::remove, "B"}},
                                                      {"reader none", "reader B", "reader none"},
                                                      std::nullopt},
                                           FollowCase{"NamedReaderGoneAndBack",
                                                      "B",
                                                      {{Change::add, "B"},
                                                       {Change::add, "A"},
                                                       {Change::remove, "B"},
                                                       {Change::remove, "A"},
                                                       {Change::add, "B"}},
                                                      {"reader none", "reader B", "reader none", "reader B"},
                                                      "B"}),
                         [](const auto& test) { return std::string(test.param.name); });

// With cards: a laptop's built-in reader listed first and the card in a USB reader, or the other way.
class ServedReaderFollowsTheCard : public ::testing::TestWithParam<FollowCase> {};

// Here the steps insert the cards themselves, so none are added before the backend is asked.
// Filling the other readers would change the very choice that is tested.
TEST_P(ServedReaderFollowsTheCard, UsesTheReaderThatHoldsIt) {
    const auto& c = GetParam();
    sim::SimulatedSlotManager readers;
    const auto cards = std::make_shared<smartbox::SmartBoxCardSource>();
    Reports reports;
    const ServedReader served(readers, cards, c.readerName, reports.recorder());
    apply(readers, c.steps);
    EXPECT_EQ(reports.waitFor(c.reports.size()), c.reports);
    EXPECT_EQ(smartbox::SmartBoxCardBackend(cards).readerName(), c.usedAtTheEnd);
}

// Without a card anywhere, the first reader is used, so each unnamed case passes through "reader
// A". A card in B then moves the choice to B, and a later card in A takes it back, because list
// order decides and not the order of insertion. In CardMovedToTheSecond, inserting into A and
// emptying it again report nothing, as A stays in use until B gets the card. A reader chosen by
// name keeps its place even while only the other holds a card.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServedReaderFollowsTheCard,
    ::testing::Values(
        FollowCase{"CardInTheSecondReader",
                   std::nullopt,
                   {{Change::add, "A"}, {Change::add, "B"}, {Change::insertCard, "B"}},
                   {"reader none", "reader A", "reader B"},
                   "B"},
        FollowCase{
            "CardsInBothTheFirstWins",
            std::nullopt,
            {{Change::add, "A"}, {Change::add, "B"}, {Change::insertCard, "B"}, {Change::insertCard, "A"}},
            {"reader none", "reader A", "reader B", "reader A"},
            "A"},
        FollowCase{"CardMovedToTheFirst",
                   std::nullopt,
                   {{Change::add, "A"},
                    {Change::add, "B"},
                    {Change::insertCard, "B"},
                    {Change::takeCardOut, "B"},
                    {Change::insertCard, "A"}},
                   {"reader none", "reader A", "reader B", "reader A"},
                   "A"},
        FollowCase{"CardMovedToTheSecond",
                   std::nullopt,
                   {{Change::add, "A"},
                    {Change::add, "B"},
                    {Change::insertCard, "A"},
                    {Change::takeCardOut, "A"},
                    {Change::insertCard, "B"}},
                   {"reader none", "reader A", "reader B"},
                   "B"},
        FollowCase{
            "NamedReaderStaysWithoutTheCard",
            "A",
            {{Change::add, "A"}, {Change::add, "B"}, {Change::insertCard, "B"}, {Change::insertCard, "A"}},
            {"reader none", "reader A"},
            "A"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace lumid::cli
