/*
 * Turns each way a card operation can fail into an IDCardError holding a kind and a finished
 * Serbian sentence. The factories for a status word, a malformed card and a wrong PIN also keep
 * the raw detail in its own field, so it can be had without parsing the text. The others carry the
 * kind and a fixed sentence alone.
 */
#include "lumid/card/IDCardError.hpp"

#include <array>
#include <cstdio>
#include <utility>

namespace lumid::card {

IDCardError::IDCardError(Kind kind, std::string description)
    : kind_(kind), description_(std::move(description)) {}

IDCardError IDCardError::status(std::uint16_t statusWord, std::string context) {
    // Four hex digits and the terminator take 5 of the 8 bytes; the zero padding prints 0x0061 as
    // 0061.
    std::array<char, 8> hex{};
    std::snprintf(hex.data(), hex.size(), "%04X", static_cast<unsigned>(statusWord));
    IDCardError error{Kind::status,
                      "Kartica je vratila grešku 0x" + std::string(hex.data()) + " (" + context + ")."};
    error.statusWord_ = statusWord;
    // Moved only after the sentence above has copied it.
    error.context_ = std::move(context);
    return error;
}

IDCardError IDCardError::malformed(std::string message) {
    IDCardError error{Kind::malformed, "Neispravni podaci na kartici: " + message + "."};
    error.message_ = std::move(message);
    return error;
}

IDCardError IDCardError::pinIncorrect(std::optional<int> remainingAttempts) {
    // The test is for presence, not value, so a count of 0 is still printed.
    IDCardError error{Kind::pinIncorrect,
                      remainingAttempts
                          ? "Pogrešan PIN. Preostalo pokušaja: " + std::to_string(*remainingAttempts) + "."
                          : "Pogrešan PIN."};
    error.remainingAttempts_ = remainingAttempts;
    return error;
}

IDCardError IDCardError::unsupportedCard() {
    return {Kind::unsupportedCard, "Kartica nije podržana (nije Gemalto lična karta MUP-a)."};
}

IDCardError IDCardError::pinFormat() {
    return {Kind::pinFormat, "PIN mora imati od 4 do 8 cifara."};
}

IDCardError IDCardError::pinBlocked() {
    return {Kind::pinBlocked, "PIN je blokiran. Deblokada se radi u policijskoj upravi."};
}

IDCardError IDCardError::authenticationNeeded() {
    return {Kind::authenticationNeeded, "Potreban je PIN."};
}

}  // namespace lumid::card
