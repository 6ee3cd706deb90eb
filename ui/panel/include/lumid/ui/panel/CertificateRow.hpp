#pragma once

#include <chrono>
#include <string>

#include "lumid/card/CardCertificate.hpp"
#include "lumid/ui/panel/StatusPresentation.hpp"

namespace lumid::ui::panel {

// How long before its end a certificate is shown as expiring.
inline constexpr std::chrono::seconds expiryWarning{60 * 24 * 60 * 60};

struct ValidityBadge {
    std::string text;  // empty for a certificate without an end date
    ColourRole colour = ColourRole::secondary;

    bool operator==(const ValidityBadge&) const = default;
};

// Valid, expiring within `expiryWarning` (with the end date), or expired, as of `now`.
ValidityBadge validityBadge(const card::CardCertificate& certificate,
                            std::chrono::system_clock::time_point now);

// The row's tooltip: the common name, then on a second line the end date in the user's locale's long
// date format.
std::string certificateTooltip(const card::CardCertificate& certificate);

// What a row calls the certificate, and its symbol.
struct CertificateKind {
    std::string label;
    std::string icon;

    bool operator==(const CertificateKind&) const = default;
};

CertificateKind certificateKind(const card::CardCertificate& certificate);

}  // namespace lumid::ui::panel
