/*
 * Gets from the user's choice of reader to an open channel to a supported card. openCard connects
 * to the reader service, polls until the chosen slot settles or the wait runs out, checks the
 * card's ATR and only then connects. Failures it detects become a CliError with the text to show
 * and the exit status.
 */
#include "CardAccess.hpp"

#include <chrono>
#include <thread>

#include "CliError.hpp"
#include "lumid/card/IDCardError.hpp"
#include "lumid/card/PCSC.hpp"
#include "lumid/card/SerbianIDCard.hpp"

namespace lumid::cli {

namespace {
// A card that was just inserted is still being powered up; give it the time a person would.
constexpr auto probingTimeout = std::chrono::seconds(5);
constexpr auto pollInterval = std::chrono::milliseconds(50);

const char* const noReaderText =
    "Uključi čitač kartica. Radi bilo koji USB čitač pametnih kartica, bez drajvera.";

// The named reader, else the first that holds a card, else the first.
std::string readerToUse(card::SlotManager& manager, const std::optional<std::string>& named) {
    if (named) return *named;
    const auto chosen = card::readerToFollow(manager.slotNames(), [&](const std::string& name) {
        // A reader can be unplugged between listing the names and looking one up, so a null slot
        // counts as missing.
        const auto slot = manager.slotNamed(name);
        return slot ? slot->state() : card::SlotState::missing;
    });
    if (!chosen) throw CliError(ExitStatus::noCard, noReaderText);
    return *chosen;
}

// A null manager becomes a CliError here, so callers can use the result without a check.
std::unique_ptr<card::SlotManager> connectToReaderService() {
    auto manager = card::makePCSCSlotManager();
    if (!manager) {
        throw CliError(ExitStatus::noCard, noReaderServiceText);
    }
    return manager;
}
}  // namespace

std::vector<std::string> listReaders() {
    return connectToReaderService()->slotNames();
}

CardAccess openCard(const CardChoice& choice) {
    // Members are destroyed in reverse order of declaration: the card first, then its slot, then
    // the manager.
    CardAccess access;
    access.manager = connectToReaderService();
    // The choice is made again while waiting, so a card put into any reader is found.
    std::string name;
    card::SlotState state = card::SlotState::missing;
    // The sleep is the loop's step, so the first look happens at once. With the default cardWait
    // of zero, an empty reader ends the loop on that first pass.
    for (const auto start = std::chrono::steady_clock::now();; std::this_thread::sleep_for(pollInterval)) {
        name = readerToUse(*access.manager, choice.reader);
        access.slot = access.manager->slotNamed(name);
        // An absent reader is not waited for: this throws at once, as readerToUse does when there
        // is no reader at all.
        if (!access.slot) throw CliError(ExitStatus::noCard, "Čitač nije pronađen: " + name);
        state = access.slot->state();
        const auto waited = std::chrono::steady_clock::now() - start;
        const bool keepWaiting = (state == card::SlotState::probing && waited < probingTimeout) ||
                                 (state == card::SlotState::empty && waited < choice.cardWait);
        if (!keepWaiting) break;
    }
    switch (state) {
        case card::SlotState::missing:
            throw CliError(ExitStatus::noCard, "Čitač nije pronađen: " + name);
        case card::SlotState::empty:
        // These two states get here only once their waiting time is used up.
        case card::SlotState::probing:
            throw CliError(ExitStatus::noCard, "Ubaci ličnu kartu. Čip okrenut ka čitaču. Čitač: " + name);
        case card::SlotState::muteCard:
            throw CliError(ExitStatus::noCard,
                           "Kartica u čitaču ne odgovara. Izvadi je i ponovo ubaci. Čitač: " + name);
        case card::SlotState::validCard:
            break;
    }
    // The ATR is checked before connecting, so an unsupported card is refused without opening a
    // channel to it.
    const auto atr = access.slot->atr();
    if (!card::SerbianIDCard::isSupported(atr)) {
        throw CliError(ExitStatus::cardError, card::IDCardError::unsupportedCard().errorDescription());
    }
    access.card = access.slot->makeSmartCard();
    // The slot held a valid card a moment ago, but connecting can still yield nothing; the user is
    // then asked to insert the card again.
    if (!access.card)
        throw CliError(ExitStatus::noCard, "Ubaci ličnu kartu. Čip okrenut ka čitaču. Čitač: " + name);
    return access;
}

}  // namespace lumid::cli
