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

card::SlotState settledState(const card::Slot& slot) {
    const auto deadline = std::chrono::steady_clock::now() + probingTimeout;
    auto state = slot.state();
    while (state == card::SlotState::probing && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        state = slot.state();
    }
    return state;
}

std::unique_ptr<card::SlotManager> connectToReaderService() {
    auto manager = card::makePCSCSlotManager();
    if (!manager) {
        throw CliError(ExitStatus::noCard,
                       "Servis za čitače kartica (pcscd) nije dostupan. Pokreni ga: sudo systemctl enable --now "
                       "pcscd.socket");
    }
    return manager;
}
}  // namespace

std::vector<std::string> listReaders() { return connectToReaderService()->slotNames(); }

CardAccess openCard(const std::optional<std::string>& readerName) {
    CardAccess access;
    access.manager = connectToReaderService();
    const auto names = access.manager->slotNames();
    if (names.empty()) {
        throw CliError(ExitStatus::noCard,
                       "Uključi čitač kartica. Radi bilo koji USB čitač pametnih kartica, bez drajvera.");
    }
    const std::string name = readerName.value_or(names.front());
    access.slot = access.manager->slotNamed(name);
    if (!access.slot) throw CliError(ExitStatus::noCard, "Čitač nije pronađen: " + name);

    switch (settledState(*access.slot)) {
        case card::SlotState::missing:
            throw CliError(ExitStatus::noCard, "Čitač nije pronađen: " + name);
        case card::SlotState::empty:
        case card::SlotState::probing:
            throw CliError(ExitStatus::noCard, "Ubaci ličnu kartu. Čip okrenut ka čitaču. Čitač: " + name);
        case card::SlotState::muteCard:
            throw CliError(ExitStatus::noCard, "Kartica u čitaču ne odgovara. Izvadi je i ponovo ubaci. Čitač: " + name);
        case card::SlotState::validCard:
            break;
    }
    const auto atr = access.slot->atr();
    if (!card::SerbianIDCard::isSupported(atr)) {
        throw CliError(ExitStatus::cardError, card::IDCardError::unsupportedCard().errorDescription());
    }
    access.card = access.slot->makeSmartCard();
    if (!access.card) throw CliError(ExitStatus::noCard, "Ubaci ličnu kartu. Čip okrenut ka čitaču. Čitač: " + name);
    return access;
}

}  // namespace lumid::cli
