#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lumid/card/Slot.hpp"
#include "lumid/smartbox/SmartBoxCardBackend.hpp"

namespace lumid::cli {

// Runs the portal signing service on the first reader (or the named one), following reader changes,
// until SIGINT or SIGTERM. Prints each state of the service on stdout; its log lines go to stderr as
// well as to syslog.
int runServe(const std::optional<std::string>& readerName);

// The reader the service uses: the named one, or the first of the list when no name is given. Each
// time it changes (to another reader or to none), the card source gets its slot and `report` gets
// "reader NAME" or "reader none"; a change of the list that keeps the same reader reports nothing.
class ServedReader final {
public:
    using Report = std::function<void(const std::string& line)>;

    ServedReader(card::SlotManager& readers, std::shared_ptr<smartbox::SmartBoxCardSource> cards,
                 std::optional<std::string> readerName, Report report);
    ServedReader(const ServedReader&) = delete;
    ServedReader& operator=(const ServedReader&) = delete;

private:
    void onReaders(const std::vector<std::string>& names);

    card::SlotManager& readers_;
    const std::shared_ptr<smartbox::SmartBoxCardSource> cards_;
    const std::optional<std::string> readerName_;
    const Report report_;
    std::mutex mutex_;
    // The reader in use (none: no reader); unset until the first list arrives.
    std::optional<std::optional<std::string>> current_;
    // Last, so that it ends the observation before anything it uses goes away.
    card::Subscription subscription_;
};

}  // namespace lumid::cli
