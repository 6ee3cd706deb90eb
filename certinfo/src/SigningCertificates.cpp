/*
 * Narrows the card's certificates down to those that can sign at a given moment, checking for the
 * key first so that other certificates are not parsed at all.
 */
#include "lumid/certinfo/SigningCertificates.hpp"

#include "lumid/certinfo/CertificateInfo.hpp"

namespace lumid::certinfo {

bool hasSigningKey(const card::CardCertificate& certificate) {
    return certificate.isSigningCertificate() && certificate.privateKeyFID;
}

std::vector<card::CardCertificate> signingCandidates(const std::vector<card::CardCertificate>& certificates,
                                                     std::chrono::system_clock::time_point now) {
    std::vector<card::CardCertificate> candidates;
    for (const auto& certificate : certificates) {
        if (!hasSigningKey(certificate)) continue;
        const auto info = CertificateInfo::fromDER(certificate.der);
        // Both ends of the period count as valid. A certificate whose summary cannot be read is
        // left out without an error.
        if (info && info->notBefore <= now && now <= info->notAfter) candidates.push_back(certificate);
    }
    return candidates;
}

}  // namespace lumid::certinfo
