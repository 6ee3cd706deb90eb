#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumid/card/CardCertificate.hpp"
#include "lumid/card/SmartCard.hpp"
#include "lumid/pades/PDFSigner.hpp"

namespace lumid::pades {

// One document to sign with the card's Sign key.
struct CardSigningRequest {
    std::filesystem::path input;
    SignedOutput output;
    // The signer's name is taken from the card's certificate.
    SignatureFields fields;
    // Set: B-T, with a timestamp from this authority.
    std::optional<std::string> timestampURL;
    // The issuing CA certificates (DER or PEM files) the chain is built from.
    std::vector<std::filesystem::path> caFiles;
};

// Why the card's certificates cannot sign now (no Sign certificate, expired, not yet valid), or nothing
// when they can. The text is the user's.
std::optional<std::string> signingUnavailableReason(const std::vector<card::CardCertificate>& certificates,
                                                    std::chrono::system_clock::time_point now);

// Signs `request` with the card behind `card`: in one session the certificates are read, the PIN is
// verified and the card signs. Throws card::IDCardError (a wrong PIN says the tries left), the card
// layer's transmission errors (the card was taken out) and PDFSigningError; nothing is written then.
// Returns the path written.
std::filesystem::path signPDFWithCard(card::SmartCard& card, std::string_view pin, CardSigningRequest request,
                                      const SigningProgress& progress = {});

}  // namespace lumid::pades
