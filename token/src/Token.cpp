#include "lumid/token/Token.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "lumid/token/TokenError.hpp"
#include "lumid/token/TokenSession.hpp"

namespace lumid::token {

std::string cardInstanceIDOf(card::ByteView firstCertificate) {
    constexpr std::size_t instanceIDBytes = 10;
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(firstCertificate.data(), firstCertificate.size(), digest.data(), &length, EVP_sha256(),
                   nullptr) != 1) {
        throw TokenError(TokenErrorCode::corruptedData);
    }
    std::string hex = card::toHex(card::ByteView(digest.data(), instanceIDBytes));
    std::transform(hex.begin(), hex.end(), hex.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return hex;
}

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
