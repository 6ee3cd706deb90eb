#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lumid/card/Slot.hpp"
#include "lumid/smartbox/SmartBoxCardBackend.hpp"

namespace lumid::cli {

// Runs the portal signing service on the reader that holds the card (or the named one), following
// reader and card changes, until SIGINT or SIGTERM. Prints each state of the service on stdout; its log lines
// go to stderr as well as to syslog.
int runServe(const std::optional<std::string>& readerName);

// The reader the service uses: the named one, or, when no name is given, the first reader that holds a
// card (the first of the list when none does), moving when the card moves. Each time it changes (to
// another reader or to none), the card source gets its slot and `report` gets "reader NAME" or
// "reader none"; a change that keeps the same reader reports nothing.
class ServedReader final {
public:
    using Report = std::function<void(const std::string& line)>;

    ServedReader(card::SlotManager& readers, std::shared_ptr<smartbox::SmartBoxCardSource> cards,
                 std::optional<std::string> readerName, Report report);
    ServedReader(const ServedReader&) = delete;
    ServedReader& operator=(const ServedReader&) = delete;

private:
    void onReaders(const std::vector<std::string>& names);
    void onReaderState(const std::string& name, card::SlotState state);
    // Hands the reader the rule picks to the card source when it is another than before.
    void follow();

    card::SlotManager& readers_;
    const std::shared_ptr<smartbox::SmartBoxCardSource> cards_;
    const std::optional<std::string> readerName_;
    const Report report_;
    std::mutex mutex_;
    std::vector<std::string> names_;
    std::map<std::string, card::SlotState> states_;
    // The reader in use (none: no reader); unset until the first list arrives.
    std::optional<std::optional<std::string>> current_;
    // The listed readers' states, watched only when no reader is named. Touched by the list's
    // observer alone; ended before what their callbacks use.
    std::vector<card::Subscription> stateSubscriptions_;
    // Last, so that it ends the observation before anything it uses goes away.
    card::Subscription subscription_;
};

}  // namespace lumid::cli
