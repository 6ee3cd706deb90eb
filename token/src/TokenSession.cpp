#include "lumid/token/TokenSession.hpp"

#include <algorithm>
#include <utility>

#include "lumid/card/SerbianIDCard.hpp"
#include "lumid/token/TokenError.hpp"

namespace lumid::token {

TokenSession::TokenSession(Token token, std::shared_ptr<card::SmartCard> card)
    : token_(std::move(token)), card_(std::move(card)) {}

bool TokenSession::supportsOperation(Operation operation, ByteView keyID,
                                     KeyAlgorithm algorithm) const {
    const KeyItem* key = token_.key(keyID);
    if (!key) return false;
    switch (operation) {
        case Operation::signData:
            return key->canSign && algorithm == KeyAlgorithm::rsaSignatureRaw;
        case Operation::decryptData:
            return key->canDecrypt && algorithm == KeyAlgorithm::rsaEncryptionRaw;
        case Operation::none:
        case Operation::readData:
        case Operation::performKeyExchange:
            break;
    }
    return false;
}

PINAuthOperation TokenSession::beginAuth(std::string_view constraint) {
    if (constraint != "PIN") throw TokenError(TokenErrorCode::badParameter);
    card::SmartCard& card = channel();
    // Card failures pass through as they are: they already carry the text the user sees.
    card.withSession([&] { card::SerbianIDCard(card).selectApplication(); });
    return PINAuthOperation(card_);
}

Bytes TokenSession::signData(ByteView block, ByteView keyID) {
    return rawRSA(block, keyID, false);
}

Bytes TokenSession::decryptData(ByteView block, ByteView keyID) {
    return rawRSA(block, keyID, true);
}

Bytes TokenSession::rawRSA(ByteView block, ByteView keyID, bool decrypt) {
    // Key identifiers are bytes by type and a token always has its items, so an unknown identifier
    // is the only way the lookup fails.
    const KeyItem* key = token_.key(keyID);
    if (!key) throw TokenError(TokenErrorCode::objectNotFound);
    const auto length = static_cast<std::size_t>(key->keySizeBits / 8);
    if (block.size() > length) throw TokenError(TokenErrorCode::badParameter);
    Bytes padded(length, 0x00);
    std::copy(block.begin(), block.end(), padded.end() - static_cast<std::ptrdiff_t>(block.size()));

    card::SmartCard& card = channel();
    try {
        // The key item's identifier is the private key's file identifier.
        return card.withSession(
            [&] { return card::SerbianIDCard(card).rawRSA(key->objectID, padded, decrypt); });
    } catch (const card::IDCardError& error) {
        if (error.kind() == card::IDCardError::Kind::authenticationNeeded) {
            throw TokenError(TokenErrorCode::authenticationNeeded);
        }
        if (error.kind() != card::IDCardError::Kind::status) throw;
    }
    // Another refusal may leave the card outside its application; put it back for the next request.
    try {
        card.withSession([&] { card::SerbianIDCard(card).selectApplication(); });
    } catch (const std::exception&) {
        // The refusal is what gets reported.
    }
    throw TokenError(TokenErrorCode::authenticationNeeded);
}

card::SmartCard& TokenSession::channel() {
    if (!card_)
        throw card::TransmissionError("U čitaču nema kartice.", card::TransmissionFailure::cardRemoved);
    return *card_;
}

}  // namespace lumid::token
