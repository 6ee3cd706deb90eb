#include "lumid/pades/CardPDFSigning.hpp"

#include <cstdio>
#include <ctime>

#include "CardCertificateChain.hpp"
#include "lumid/card/RSAPadding.hpp"
#include "lumid/card/SerbianIDCard.hpp"
#include "lumid/certinfo/CertificateInfo.hpp"
#include "lumid/certinfo/SigningCertificates.hpp"
#include "lumid/pades/CAdESSignature.hpp"
#include "lumid/pades/PDFSigningError.hpp"
#include "lumid/pades/TimestampClient.hpp"

namespace lumid::pades {

namespace {

// DD.MM.YYYY in local time.
std::string localDate(std::chrono::sys_seconds time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[40];
    std::snprintf(text, sizeof text, "%02d.%02d.%04d", local.tm_mday, local.tm_mon + 1, local.tm_year + 1900);
    return text;
}

// The card's signing key behind the CMS code: the PKCS#1 v1.5 block is built here, the card applies
// its key to it.
class CardDigestSigner final : public DigestSigner {
public:
    CardDigestSigner(card::SerbianIDCard& idCard, const card::CardCertificate& certificate)
        : idCard_(idCard), certificate_(certificate) {}

    Bytes signSHA256(ByteView digest) override {
        Bytes block;
        try {
            block = card::RSAPadding::pkcs1(card::RSAPadding::Digest::sha256, digest,
                                            static_cast<std::size_t>(certificate_.keySizeBits) / 8);
        } catch (const card::RSAPadding::KeyTooSmall&) {
            // The card describes its key wrongly: no signature, which the check of the CMS refuses.
            return {};
        }
        return idCard_.rawRSA(*certificate_.privateKeyFID, block, false);
    }

private:
    card::SerbianIDCard& idCard_;
    const card::CardCertificate& certificate_;
};

}  // namespace

std::optional<std::string> signingUnavailableReason(const std::vector<card::CardCertificate>& certificates,
                                                    std::chrono::system_clock::time_point now) {
    if (!certinfo::signingCandidates(certificates, now).empty()) return std::nullopt;
    for (const auto& certificate : certificates) {
        if (!certinfo::hasSigningKey(certificate)) continue;
        const auto info = certinfo::CertificateInfo::fromDER(certificate.der);
        if (!info) continue;
        if (now > info->notAfter)
            return "Sertifikat za potpisivanje je istekao " + localDate(info->notAfter) + ".";
        return "Sertifikat za potpisivanje važi tek od " + localDate(info->notBefore) + ".";
    }
    return "Na kartici nema sertifikata za potpisivanje.";
}

std::filesystem::path signPDFWithCard(card::SmartCard& card, std::string_view pin, CardSigningRequest request,
                                      const SigningProgress& progress) {
    // A malformed PIN is refused before the card is touched.
    card::SerbianIDCard::paddedPIN(pin);
    // The card is reset when the caller releases the channel, so the verified PIN ends with it.
    card.setSensitive(true);
    card::SerbianIDCard idCard(card);
    return card.withSession([&] {
        idCard.selectApplication();
        const auto onCard = idCard.readCertificates();
        const auto now = std::chrono::system_clock::now();
        if (const auto reason = signingUnavailableReason(onCard, now)) {
            throw PDFSigningError(PDFSigningError::Kind::noSigningCertificate, *reason);
        }
        const auto signer = certinfo::signingCandidates(onCard, now).front();
        const auto info = certinfo::CertificateInfo::fromDER(signer.der);
        request.fields.signerName = info ? info->displayName() : std::string();
        const SignerCertificates certificates{signer.der, certificateChain(signer.der, request.caFiles)};

        // Before the document is hashed: a wrong PIN costs no time and says the tries left.
        idCard.verifyPIN(pin);

        CardDigestSigner key(idCard, signer);
        std::optional<TimestampClient> timestamps;
        if (request.timestampURL) timestamps.emplace(*request.timestampURL);
        const CMSMaker makeCMS = [&](ByteView documentDigest) {
            return makeCAdESSignature(documentDigest, certificates, key, timestamps ? &*timestamps : nullptr);
        };
        return signPDF(request.input, request.output, request.fields, makeCMS, progress);
    });
}

}  // namespace lumid::pades
