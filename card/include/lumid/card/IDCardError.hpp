#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace lumid::card {

// The card protocol's own failures. Each carries exactly what the next layer needs (a status word and
// the command it answered, the remaining PIN tries) and a fixed Serbian text the app shows unchanged.
// Transmission failures are not IDCardErrors; they stay TransmissionError.
class IDCardError final : public std::exception {
public:
    enum class Kind {
        status,
        malformed,
        pinIncorrect,
        unsupportedCard,
        pinFormat,
        pinBlocked,
        authenticationNeeded
    };

    // The card answered `statusWord` to the command named by `context` ("select", "verify", ...).
    static IDCardError status(std::uint16_t statusWord, std::string context);
    // Data read from the card does not have the expected layout; `message` names what was wrong.
    static IDCardError malformed(std::string message);
    static IDCardError pinIncorrect(std::optional<int> remainingAttempts);
    static IDCardError unsupportedCard();
    static IDCardError pinFormat();
    static IDCardError pinBlocked();
    static IDCardError authenticationNeeded();

    Kind kind() const noexcept { return kind_; }
    // Meaningful for `status` only; zero otherwise.
    std::uint16_t statusWord() const noexcept { return statusWord_; }
    // Meaningful for `status` only; empty otherwise.
    const std::string& context() const noexcept { return context_; }
    // Meaningful for `malformed` only; empty otherwise.
    const std::string& message() const noexcept { return message_; }
    // Set for `pinIncorrect` when the card reported its retry counter.
    std::optional<int> remainingAttempts() const noexcept { return remainingAttempts_; }

    // The user-facing Serbian text (UTF-8).
    const std::string& errorDescription() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    IDCardError(Kind kind, std::string description);

    Kind kind_;
    std::uint16_t statusWord_ = 0;
    std::string context_;
    std::string message_;
    std::optional<int> remainingAttempts_;
    std::string description_;
};

}  // namespace lumid::card
