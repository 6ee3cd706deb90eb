/*
 * Checks the form of a PIN change, runs it as one session on the card, and turns a card's refusal
 * into the number of tries left.
 */
#include "lumid/monitor/PINChange.hpp"

#include <algorithm>

#include "lumid/card/IDCardError.hpp"
#include "lumid/card/SerbianIDCard.hpp"

namespace lumid::monitor {

bool hasPINForm(std::string_view pin) {
    // Length is tested first, then each byte: "1234" passes, while "123", "123456789" and "12a4"
    // do not.
    return pin.size() >= 4 && pin.size() <= 8 &&
           std::all_of(pin.begin(), pin.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool canSubmit(std::string_view oldPIN, std::string_view newPIN, std::string_view confirmPIN) {
    // The old PIN only has to be present; the form rule is applied to the new one alone.
    return hasPINForm(newPIN) && newPIN == confirmPIN && !oldPIN.empty();
}

std::optional<int> triesLeftAfter(const card::IDCardError& refusal) {
    switch (refusal.kind()) {
        case card::IDCardError::Kind::pinIncorrect:
            return refusal.remainingAttempts();
        case card::IDCardError::Kind::pinBlocked:
            return 0;
        default:
            return std::nullopt;
    }
}

void changeCardPIN(card::Slot* slot, std::string_view oldPIN, std::string_view newPIN) {
    // A null slot and a slot that yields no channel end in the same unsupportedCard error.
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
