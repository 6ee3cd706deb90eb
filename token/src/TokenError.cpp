/*
 * Builds the error the token layer throws from a code, a text and an optional count of tries left;
 * a caller that passes an empty text gets a Serbian default chosen by the code.
 */
#include "lumid/token/TokenError.hpp"

#include <utility>

namespace lumid::token {
namespace {

std::string defaultDescription(TokenErrorCode code) {
    switch (code) {
        case TokenErrorCode::corruptedData:
            return "Podaci sa kartice su oštećeni.";
        case TokenErrorCode::authenticationFailed:
            return "Autentikacija nije uspela.";
        case TokenErrorCode::objectNotFound:
            return "Objekat nije pronađen.";
        case TokenErrorCode::tokenNotFound:
            return "Kartica nije pronađena.";
        case TokenErrorCode::badParameter:
            return "Neispravan parametar.";
        case TokenErrorCode::authenticationNeeded:
            return "Potreban je PIN.";
    }
    // Reached when the value matches none of the cases; without a default label, a compiler can
    // warn about a code that has no text.
    return "Greška tokena.";
}

}  // namespace

TokenError::TokenError(TokenErrorCode code, std::string description, std::optional<int> triesLeft)
    : code_(code),
      description_(description.empty() ? defaultDescription(code) : std::move(description)),
      triesLeft_(triesLeft) {}

}  // namespace lumid::token
