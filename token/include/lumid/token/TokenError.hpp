#pragma once

#include <exception>
#include <optional>
#include <string>

namespace lumid::token {

// The token framework's error codes, as the host hands them on.
enum class TokenErrorCode : int {
    corruptedData = -3,
    authenticationFailed = -5,
    objectNotFound = -6,
    tokenNotFound = -7,
    badParameter = -8,
    authenticationNeeded = -9,
};

// A failure of a token framework callback. The card layer's own failures (IDCardError,
// TransmissionError) pass through unchanged where the framework hands them on as they are.
class TokenError final : public std::exception {
public:
    // Without `description` the error carries a fixed text for its code.
    explicit TokenError(TokenErrorCode code, std::string description = {}, std::optional<int> triesLeft = {});

    TokenErrorCode code() const noexcept { return code_; }
    int number() const noexcept { return static_cast<int>(code_); }
    // The PIN tries left, set only for a wrong PIN with a count and for a blocked PIN (0).
    std::optional<int> triesLeft() const noexcept { return triesLeft_; }
    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    TokenErrorCode code_;
    std::string description_;
    std::optional<int> triesLeft_;
};

}  // namespace lumid::token
