#include "lumid/token/Token.hpp"

#include <algorithm>
#include <utility>

#include "lumid/token/TokenSession.hpp"

namespace lumid::token {

Token::Token(std::shared_ptr<card::Slot> slot, std::string cardInstanceID, std::vector<KeychainItem> items)
    : slot_(std::move(slot)), cardInstanceID_(std::move(cardInstanceID)), items_(std::move(items)) {}

const KeyItem* Token::key(card::ByteView objectID) const {
    for (const auto& item : items_) {
        const auto* key = std::get_if<KeyItem>(&item);
        if (key && std::ranges::equal(key->objectID, objectID)) return key;
    }
    return nullptr;
}

TokenSession Token::createSession() const {
    return TokenSession(*this, std::shared_ptr<card::SmartCard>(slot_ ? slot_->makeSmartCard() : nullptr));
}

}  // namespace lumid::token
