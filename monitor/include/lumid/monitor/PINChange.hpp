#pragma once

#include <string_view>

#include "lumid/card/Slot.hpp"

namespace lumid::monitor {

// Whether the PIN change page may start a change: a new PIN of 4 to 8 digits, typed the same twice,
// and a current PIN. The current PIN's form is the card layer's to check.
bool canSubmit(std::string_view oldPIN, std::string_view newPIN, std::string_view confirmPIN);

// Changes the PIN of the card in `slot` in one card session on a channel of its own, which resets the
// card when it is released. Throws IDCardError unsupportedCard when there is no slot or no card, the
// card layer's IDCardError (wrong or blocked PIN, format, status) or TransmissionError.
void changeCardPIN(card::Slot* slot, std::string_view oldPIN, std::string_view newPIN);

}  // namespace lumid::monitor
