#pragma once

#include <memory>
#include <string_view>

#include "lumid/card/Slot.hpp"
#include "lumid/token/Token.hpp"

namespace lumid::token {

// Turns cards into tokens. Holds no state; safe to call from any thread.
class TokenDriver final {
public:
    // Reads the card in `slot` and builds its token. Throws the card layer's error when a card with a
    // supported ATR cannot be read, TokenError tokenNotFound when any other card cannot be read (or
    // there is no card), objectNotFound when it holds no certificate.
    Token createToken(std::shared_ptr<card::Slot> slot) const;

    // The token of the card whose cardInstanceID is `instanceID`, searched in the readers of
    // `manager` in their order. Throws TokenError tokenNotFound when no reader holds it or there is no
    // manager.
    Token tokenForConfiguration(card::SlotManager* manager, std::string_view instanceID) const;

private:
    static Token buildToken(std::shared_ptr<card::Slot> slot);
};

}  // namespace lumid::token
