/*
 * Verifies a PIN on the card in two steps: setPIN stores it, then finish moves it out, checks its
 * format and sends it. Failures reported as IDCardError leave as a TokenError, whose code and
 * count of tries tell the caller whether the PIN was refused.
 */
#include "lumid/token/PINAuthOperation.hpp"

#include <array>
#include <cstdio>
#include <string>
#include <utility>

#include "lumid/card/SerbianIDCard.hpp"
#include "lumid/token/TokenError.hpp"
#include "lumid/token/TokenLog.hpp"

namespace lumid::token {
namespace {

constexpr std::string_view category = "pin";

// Tries the padding only to see whether it throws; the padded result is dropped.
bool hasPINFormat(std::string_view pin) {
    try {
        card::SerbianIDCard::paddedPIN(pin);
        return true;
    } catch (const card::IDCardError&) {
        return false;
    }
}

// A refused PIN carries the card's remaining tries and a blocked one carries 0, which TokenSlot
// reports as locked. A format error has no count, so the count TokenSlot already holds stays. The
// remaining kinds say nothing about the PIN and become corruptedData.
TokenError pinError(const card::IDCardError& error) {
    using Kind = card::IDCardError::Kind;
    switch (error.kind()) {
        case Kind::pinIncorrect:
            return TokenError(TokenErrorCode::authenticationFailed, error.errorDescription(),
                              error.remainingAttempts());
        case Kind::pinBlocked:
            return TokenError(TokenErrorCode::authenticationFailed, error.errorDescription(), 0);
        case Kind::pinFormat:
            return TokenError(TokenErrorCode::authenticationFailed, error.errorDescription());
        case Kind::status:
        case Kind::malformed:
        case Kind::unsupportedCard:
        case Kind::authenticationNeeded:
            break;
    }
    return TokenError(TokenErrorCode::corruptedData, error.errorDescription());
}

// Four hex digits and the terminating zero fill the five characters exactly.
std::string statusWordHex(std::uint16_t statusWord) {
    std::array<char, 5> text{};
    std::snprintf(text.data(), text.size(), "%04X", static_cast<unsigned>(statusWord));
    return text.data();
}

}  // namespace

PINAuthOperation::PINAuthOperation(std::shared_ptr<card::SmartCard> card) : card_(std::move(card)) {}

void PINAuthOperation::setPIN(std::string_view pin) {
    pin_ = SecretBytes(pin);
}

void PINAuthOperation::finish() {
    // Taken out of the operation before anything else happens with it.
    const SecretBytes pin = std::move(pin_);

    // Checked before the card is used, so a malformed PIN does not cost one of the tries.
    if (!card_ || !hasPINFormat(pin.chars())) {
        log(LogLevel::error, category, "PIN: nema PIN-a ili je neispravan, kartici nije poslato ništa");
        throw pinError(card::IDCardError::pinFormat());
    }
    try {
        card_->withSession([&] {
            card::SerbianIDCard idCard(*card_);
            idCard.selectApplication();
            const std::uint16_t statusWord = idCard.verifyPINStatus(pin.chars());
            log(LogLevel::notice, category, "PIN: VERIFY status " + statusWordHex(statusWord));
            card::SerbianIDCard::checkPINStatus(statusWord, "verify");
            // Reached only when the status check did not throw, so a refused PIN does not mark the
            // card as sensitive.
            card_->setSensitive(true);
        });
    } catch (const card::IDCardError& error) {
        log(LogLevel::error, category, "PIN: " + error.errorDescription());
        throw pinError(error);
    }
}

}  // namespace lumid::token
