#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "lumid/base/Bytes.hpp"
#include "lumid/base/OpenSSL.hpp"

namespace lumid::card {

// One certificate of the card, paired with the description of its key pair.
struct CardCertificate {
    Bytes certificateFID;                // the certificate file's identifier, high byte first
    std::optional<Bytes> privateKeyFID;  // absent when no key description matched
    Bytes der;                           // the certificate, decompressed
    int keySizeBits = 2048;
    bool canDecrypt = false;

    bool operator==(const CardCertificate&) const = default;

    // The identity of the value in lists.
    const Bytes& id() const noexcept { return certificateFID; }

    // Derived from `der` on every call.
    // The parsed certificate, or nullptr when `der` is not exactly one X.509 certificate.
    openssl::X509Ptr x509() const;
    // The subject's common name; without one a short rendering of the subject; "Sertifikat" when
    // neither is available.
    std::string commonName() const;
    // True when the key-usage extension is present and has non-repudiation set.
    bool isSigningCertificate() const;
    // The end of the validity period; absent when it cannot be read or represented.
    std::optional<std::chrono::system_clock::time_point> notAfter() const;
};

}  // namespace lumid::card
