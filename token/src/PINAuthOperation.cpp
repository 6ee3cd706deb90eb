#include "lumid/token/PINAuthOperation.hpp"

#include <openssl/crypto.h>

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

// A local copy of secret bytes, wiped when it goes out of scope.
template <class Buffer>
class Wiped final {
public:
    explicit Wiped(Buffer value) : value_(std::move(value)) {}
    ~Wiped() { OPENSSL_cleanse(value_.data(), value_.size()); }
    Wiped(const Wiped&) = delete;
    Wiped& operator=(const Wiped&) = delete;

    const Buffer& get() const noexcept { return value_; }

private:
    Buffer value_;
};

bool hasPINFormat(std::string_view pin) {
    try {
        const Wiped<card::Bytes> padded(card::SerbianIDCard::paddedPIN(pin));
        return true;
    } catch (const card::IDCardError&) {
        return false;
    }
}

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

std::string statusWordHex(std::uint16_t statusWord) {
    std::array<char, 5> text{};
    std::snprintf(text.data(), text.size(), "%04X", static_cast<unsigned>(statusWord));
    return text.data();
}

}  // namespace

PINAuthOperation::PINAuthOperation(std::shared_ptr<card::SmartCard> card) : card_(std::move(card)) {}

PINAuthOperation::~PINAuthOperation() {
    wipePIN();
}

PINAuthOperation::PINAuthOperation(PINAuthOperation&& other) noexcept
    : card_(std::move(other.card_)), format_(other.format_), pin_(other.pin_) {
    // Copied, not moved: a moved short string leaves its characters behind in the source.
    other.wipePIN();
}

PINAuthOperation& PINAuthOperation::operator=(PINAuthOperation&& other) noexcept {
    if (this != &other) {
        wipePIN();
        card_ = std::move(other.card_);
        format_ = other.format_;
        pin_ = other.pin_;
        other.wipePIN();
    }
    return *this;
}

void PINAuthOperation::setPIN(std::string_view pin) {
    wipePIN();
    pin_.assign(pin);
}

void PINAuthOperation::wipePIN() noexcept {
    OPENSSL_cleanse(pin_.data(), pin_.size());
    pin_.clear();
}

void PINAuthOperation::finish() {
    // Taken out of the operation before anything else happens with it.
    const Wiped<std::string> pin(pin_);
    wipePIN();

    if (!card_ || !hasPINFormat(pin.get())) {
        log(LogLevel::error, category, "PIN: nema PIN-a ili je neispravan, kartici nije poslato ništa");
        throw pinError(card::IDCardError::pinFormat());
    }
    try {
        card_->withSession([&] {
            card::SerbianIDCard idCard(*card_);
            idCard.selectApplication();
            const std::uint16_t statusWord = idCard.verifyPINStatus(pin.get());
            log(LogLevel::notice, category, "PIN: VERIFY status " + statusWordHex(statusWord));
            card::SerbianIDCard::checkPINStatus(statusWord, "verify");
            card_->setSensitive(true);
        });
    } catch (const card::IDCardError& error) {
        log(LogLevel::error, category, "PIN: " + error.errorDescription());
        throw pinError(error);
    }
}

}  // namespace lumid::token
