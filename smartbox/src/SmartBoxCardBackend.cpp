#include "lumid/smartbox/SmartBoxCardBackend.hpp"

#include <algorithm>

#include "lumid/card/SerbianIDCard.hpp"
#include "lumid/certinfo/CertificateInfo.hpp"
#include "lumid/certinfo/SigningCertificates.hpp"
#include "lumid/card/RSAPadding.hpp"

namespace lumid::smartbox {

namespace {

const char* failureText(SmartBoxCardBackend::Failure::Kind kind) {
    switch (kind) {
        case SmartBoxCardBackend::Failure::Kind::noCard:
            return "U čitaču nema lične karte.";
        case SmartBoxCardBackend::Failure::Kind::unknownCertificate:
            return "Sertifikat više nije na kartici.";
    }
    return "";
}

// Rejects a malformed PIN (IDCardError::pinFormat) before the reader is touched; the card layer pads
// it again in its session.
void checkPINFormat(std::string_view pin) {
    card::SerbianIDCard::paddedPIN(pin);
}

// A sensitive channel to the card in the source's ready slot: the card is reset when it is released,
// so the verified PIN does not outlive the call.
std::unique_ptr<card::SmartCard> openChannel(const SmartBoxCardSource& source, std::string_view pin) {
    checkPINFormat(pin);
    const auto slot = source.readySlot();
    if (!slot) throw SmartBoxCardBackend::Failure(SmartBoxCardBackend::Failure::Kind::noCard);
    auto channel = slot->makeSmartCard();
    if (!channel) throw SmartBoxCardBackend::Failure(SmartBoxCardBackend::Failure::Kind::noCard);
    channel->setSensitive(true);
    return channel;
}

}  // namespace

void SmartBoxCardSource::setSlot(std::shared_ptr<card::Slot> slot) {
    const std::lock_guard lock(mutex_);
    slot_ = std::move(slot);
}

std::shared_ptr<card::Slot> SmartBoxCardSource::readySlot() const {
    const std::lock_guard lock(mutex_);
    if (!slot_ || slot_->state() != card::SlotState::validCard) return nullptr;
    return card::SerbianIDCard::isSupported(slot_->atr()) ? slot_ : nullptr;
}

SmartBoxCardBackend::Failure::Failure(Kind kind) : std::runtime_error(failureText(kind)), kind_(kind) {}

SmartBoxCardBackend::SmartBoxCardBackend(std::shared_ptr<SmartBoxCardSource> source)
    : source_(std::move(source)) {}

std::optional<std::string> SmartBoxCardBackend::readerName() {
    const auto slot = source_->readySlot();
    return slot ? std::optional<std::string>(slot->name()) : std::nullopt;
}

std::vector<SmartBoxCertificate> SmartBoxCardBackend::certificates(std::string_view pin) {
    const auto channel = openChannel(*source_, pin);
    card::SerbianIDCard idCard(*channel);
    const auto onCard = channel->withSession([&] {
        idCard.selectApplication();
        auto read = idCard.readCertificates();
        // The list is read first; a wrong PIN still fails the whole call.
        idCard.verifyPIN(pin);
        return read;
    });
    std::vector<SmartBoxCertificate> result;
    for (const auto& certificate : certinfo::signingCandidates(onCard, std::chrono::system_clock::now())) {
        const auto info = certinfo::CertificateInfo::fromDER(certificate.der);
        result.push_back({smartBoxAlias(certificate), info ? info->displayName() : std::string()});
    }
    return result;
}

SmartBoxSignature SmartBoxCardBackend::sign(ByteView message, std::string_view alias,
                                            std::string_view pin) {
    const auto channel = openChannel(*source_, pin);
    card::SerbianIDCard idCard(*channel);
    return channel->withSession([&] {
        idCard.selectApplication();
        const auto candidates =
            certinfo::signingCandidates(idCard.readCertificates(), std::chrono::system_clock::now());
        const auto chosen = std::find_if(candidates.begin(), candidates.end(), [&](const auto& certificate) {
            return smartBoxAlias(certificate) == alias;
        });
        if (chosen == candidates.end()) throw Failure(Failure::Kind::unknownCertificate);
        // Encoded before the PIN is sent, so a key that is too small never costs a try.
        const Bytes block =
            card::RSAPadding::pkcs1SHA256(message, static_cast<std::size_t>(chosen->keySizeBits) / 8);
        idCard.verifyPIN(pin);
        return SmartBoxSignature{idCard.rawRSA(*chosen->privateKeyFID, block, false), chosen->der};
    });
}

std::string smartBoxAlias(const card::CardCertificate& certificate) {
    return "MUP-" + toHex(certificate.certificateFID);
}

}  // namespace lumid::smartbox
