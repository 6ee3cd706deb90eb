#pragma once

#include <optional>
#include <string_view>

#include "lumid/card/IDCardError.hpp"
#include "lumid/card/Slot.hpp"

namespace lumid::monitor {

// The card's PIN allows three tries; a PIN it accepts gives them all back.
inline constexpr int fullPINTries = 3;

// Whether `pin` has the form the card takes: 4 to 8 ASCII digits.
bool hasPINForm(std::string_view pin);

// The tries left that a card's refusal of a PIN tells: the count of a wrong PIN, 0 for a blocked PIN;
// nothing for any other failure or a wrong PIN without a count.
std::optional<int> triesLeftAfter(const card::IDCardError& refusal);

// Whether the PIN change page may start a change: a new PIN of 4 to 8 digits, typed the same twice,
// and a current PIN. The current PIN's form is the card layer's to check.
bool canSubmit(std::string_view oldPIN, std::string_view newPIN, std::string_view confirmPIN);

// Changes the PIN of the card in `slot` in one card session on a channel of its own, which resets the
// card when it is released. Throws IDCardError unsupportedCard when there is no slot or no card, the
// card layer's IDCardError (wrong or blocked PIN, format, status) or TransmissionError.
void changeCardPIN(card::Slot* slot, std::string_view oldPIN, std::string_view newPIN);

}  // namespace lumid::monitor
