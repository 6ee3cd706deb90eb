#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lumid/base/Bytes.hpp"
#include "lumid/card/Slot.hpp"
#include "lumid/token/KeychainItem.hpp"

namespace lumid::token {

class TokenSession;

// A card's instance identifier from the DER of its first certificate: the first 10 bytes of its SHA-256
// in lower-case hexadecimal. Throws TokenError corruptedData when the digest cannot be made.
std::string cardInstanceIDOf(ByteView firstCertificate);

// The card in one reader as a token: its instance identifier and keychain items. Built only by
// TokenDriver, always from a fresh read of the card.
class Token final {
public:
    // The first 10 bytes of SHA-256 over the first certificate's DER, in lower-case hexadecimal.
    const std::string& cardInstanceID() const noexcept { return cardInstanceID_; }
    // Per certificate, in card order: its certificate item, then its key item when it has a key.
    const std::vector<KeychainItem>& keychainItems() const noexcept { return items_; }
    // The key item with this object identifier, or nullptr.
    const KeyItem* key(ByteView objectID) const;
    // A new session with its own channel to the card. Never fails; without a card in the reader its
    // operations fail when they need the card.
    TokenSession createSession() const;

private:
    friend class TokenDriver;
    Token(std::shared_ptr<card::Slot> slot, std::string cardInstanceID, std::vector<KeychainItem> items);

    std::shared_ptr<card::Slot> slot_;
    std::string cardInstanceID_;
    std::vector<KeychainItem> items_;
};

}  // namespace lumid::token
