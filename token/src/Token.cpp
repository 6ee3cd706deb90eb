/*
 * Holds what was read from a card, looks up its keys by identifier and opens sessions on its slot.
 * The instance identifier is derived from a certificate, so the same card gives the same one in
 * another reader.
 */
#include "lumid/token/Token.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <utility>

#include "lumid/base/SHA256.hpp"
#include "lumid/token/TokenError.hpp"
#include "lumid/token/TokenSession.hpp"

namespace lumid::token {

// Ten digest bytes become 20 lowercase hex digits.
std::string cardInstanceIDOf(ByteView firstCertificate) {
    constexpr std::size_t instanceIDBytes = 10;
    SHA256Digest digest;
    try {
        digest = sha256(firstCertificate);
    } catch (const std::runtime_error&) {
        throw TokenError(TokenErrorCode::corruptedData);
    }
    std::string hex = toHex(ByteView(digest).first(instanceIDBytes));
    std::transform(hex.begin(), hex.end(), hex.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return hex;
}

Token::Token(std::shared_ptr<card::Slot> slot, std::string cardInstanceID, std::vector<KeychainItem> items)
    : slot_(std::move(slot)), cardInstanceID_(std::move(cardInstanceID)), items_(std::move(items)) {}

// The result points into the token's own items and must not outlive them; null means no key
// matches.
const KeyItem* Token::key(ByteView objectID) const {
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
