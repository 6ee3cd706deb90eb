/*
 * Reads the certificates from a card and builds a Token of certificate and key items. Both public
 * entry points go through buildToken: createToken takes the given slot, while
 * tokenForConfiguration tries the readers in turn until a card has the wanted instance identifier.
 * Finding it means reading the certificates of each valid card on the way.
 */
#include "lumid/token/TokenDriver.hpp"

#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <string>
#include <utility>

#include "lumid/card/SerbianIDCard.hpp"
#include "lumid/token/TokenError.hpp"
#include "lumid/token/TokenLog.hpp"

namespace lumid::token {
namespace {

constexpr std::string_view category = "token";

// Both items of a certificate, or none when its DER is not a certificate.
void appendItems(const card::CardCertificate& certificate, std::vector<KeychainItem>& items) {
    if (!certificate.x509()) return;
    const std::string label = certificate.commonName();
    items.emplace_back(CertificateItem{certificate.certificateFID, label, certificate.der});
    // A certificate without a private key stays alone in the list, and objectsOf then makes just a
    // certificate object for it.
    if (!certificate.privateKeyFID) return;
    KeyItem key;
    key.objectID = *certificate.privateKeyFID;
    key.label = label;
    key.keySizeBits = certificate.keySizeBits;
    key.canDecrypt = certificate.canDecrypt;
    // The constraint names the same string that TokenSlot::login passes to beginAuth.
    key.constraints = {{static_cast<int>(Operation::signData), "PIN"},
                       {static_cast<int>(Operation::decryptData), "PIN"}};
    // The key has to follow its certificate directly, as objectsOf pairs neighbouring items and
    // throws on a key found elsewhere.
    items.emplace_back(std::move(key));
}

}  // namespace

Token TokenDriver::createToken(std::shared_ptr<card::Slot> slot) const {
    log(LogLevel::info, category, "tokenDriver createTokenFor pozvan");
    return buildToken(std::move(slot));
}

Token TokenDriver::tokenForConfiguration(card::SlotManager* manager, std::string_view instanceID) const {
    const std::string wanted(instanceID);
    log(LogLevel::info, category, "tokenFor configuration " + wanted);
    if (!manager) throw TokenError(TokenErrorCode::tokenNotFound);
    for (const auto& name : manager->slotNames()) {
        auto slot = manager->slotNamed(name);
        // An empty or unreadable reader is passed over without an attempt to build a token.
        if (!slot || slot->state() != card::SlotState::validCard) continue;
        try {
            Token token = buildToken(std::move(slot));
            if (token.cardInstanceID() == wanted) {
                log(LogLevel::info, category, "tokenFor configuration: kartica pronađena u " + name);
                return token;
            }
        } catch (const std::exception&) {
            // A card that cannot become a token is not the one asked for.
        }
    }
    log(LogLevel::error, category, "tokenFor configuration: kartica " + wanted + " nije u čitaču");
    throw TokenError(TokenErrorCode::tokenNotFound);
}

Token TokenDriver::buildToken(std::shared_ptr<card::Slot> slot) {
    const std::optional<Bytes> atr = slot ? slot->atr() : std::nullopt;
    // An unknown ATR does not stop the reading; it only decides which error a failed read gives.
    const bool known = card::SerbianIDCard::isSupported(atr);
    log(LogLevel::info, category,
        std::string("createToken: ATR=") + (atr ? toHex(*atr) : "nil") +
            " known=" + (known ? "true" : "false"));

    std::vector<card::CardCertificate> certificates;
    try {
        const auto channel = slot ? slot->makeSmartCard() : nullptr;
        // Thrown inside the try block so that a missing card is logged and sorted by the handler
        // below like a failed read.
        if (!channel)
            throw card::TransmissionError("U čitaču nema kartice.", card::TransmissionFailure::cardRemoved);
        // Selecting the application and reading run within one card session, and the certificates
        // are returned out of it.
        certificates = channel->withSession([&] {
            card::SerbianIDCard idCard(*channel);
            idCard.selectApplication();
            return idCard.readCertificates();
        });
    } catch (const std::exception& error) {
        log(LogLevel::error, category, std::string("createToken: kartica odbijena: ") + error.what());
        // A card outside the supported list is still taken when it reads; when it does not, it is
        // most likely not ours and the framework should look elsewhere.
        if (known) throw;
        throw TokenError(TokenErrorCode::tokenNotFound);
    }
    log(LogLevel::info, category,
        "createToken: pročitano " + std::to_string(certificates.size()) + " sertifikata");
    // Also needed for front() below, which requires at least one certificate.
    if (certificates.empty()) throw TokenError(TokenErrorCode::objectNotFound);

    std::vector<KeychainItem> items;
    for (const auto& certificate : certificates) appendItems(certificate, items);
    // The identifier comes from the first certificate as read, even if appendItems left that one
    // out because it did not parse.
    return Token(std::move(slot), cardInstanceIDOf(certificates.front().der), std::move(items));
}

}  // namespace lumid::token
