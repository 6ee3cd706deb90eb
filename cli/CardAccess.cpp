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

// The slot's state once it is past probing, waiting up to `cardWait` for a card to arrive.
card::SlotState settledState(const card::Slot& slot, std::chrono::seconds cardWait) {
    const auto start = std::chrono::steady_clock::now();
    while (true) {
        const auto state = slot.state();
        const auto waited = std::chrono::steady_clock::now() - start;
        const bool keepWaiting = (state == card::SlotState::probing && waited < probingTimeout) ||
                                 (state == card::SlotState::empty && waited < cardWait);
        if (!keepWaiting) return state;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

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
    CardAccess access;
    access.manager = connectToReaderService();
    const auto names = access.manager->slotNames();
    if (names.empty()) {
        throw CliError(ExitStatus::noCard,
                       "Uključi čitač kartica. Radi bilo koji USB čitač pametnih kartica, bez drajvera.");
    }
    const std::string name = choice.reader.value_or(names.front());
    access.slot = access.manager->slotNamed(name);
    if (!access.slot) throw CliError(ExitStatus::noCard, "Čitač nije pronađen: " + name);

    switch (settledState(*access.slot, choice.cardWait)) {
        case card::SlotState::missing:
            throw CliError(ExitStatus::noCard, "Čitač nije pronađen: " + name);
        case card::SlotState::empty:
        case card::SlotState::probing:
            throw CliError(ExitStatus::noCard, "Ubaci ličnu kartu. Čip okrenut ka čitaču. Čitač: " + name);
        case card::SlotState::muteCard:
            throw CliError(ExitStatus::noCard,
                           "Kartica u čitaču ne odgovara. Izvadi je i ponovo ubaci. Čitač: " + name);
        case card::SlotState::validCard:
            break;
    }
    const auto atr = access.slot->atr();
    if (!card::SerbianIDCard::isSupported(atr)) {
        throw CliError(ExitStatus::cardError, card::IDCardError::unsupportedCard().errorDescription());
    }
    access.card = access.slot->makeSmartCard();
    if (!access.card)
        throw CliError(ExitStatus::noCard, "Ubaci ličnu kartu. Čip okrenut ka čitaču. Čitač: " + name);
    return access;
}

}  // namespace lumid::cli
