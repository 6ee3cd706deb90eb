#include "lumid/monitor/PINChange.hpp"

#include <algorithm>

#include "lumid/card/IDCardError.hpp"
#include "lumid/card/SerbianIDCard.hpp"

namespace lumid::monitor {

bool canSubmit(std::string_view oldPIN, std::string_view newPIN, std::string_view confirmPIN) {
    return newPIN.size() >= 4 && newPIN.size() <= 8 &&
           std::all_of(newPIN.begin(), newPIN.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
           newPIN == confirmPIN && !oldPIN.empty();
}

void changeCardPIN(card::Slot* slot, std::string_view oldPIN, std::string_view newPIN) {
    const auto channel = slot ? slot->makeSmartCard() : nullptr;
    if (!channel) throw card::IDCardError::unsupportedCard();
    // The verified PIN must not outlive the change: releasing a sensitive channel resets the card.
    channel->setSensitive(true);
    card::SerbianIDCard idCard(*channel);
    channel->withSession([&] {
        idCard.selectApplication();
        idCard.changePIN(oldPIN, newPIN);
    });
}

}  // namespace lumid::monitor
