#pragma once

#include <chrono>
#include <vector>

#include "lumid/card/CardCertificate.hpp"

namespace lumid::certinfo {

// A certificate the card can sign documents with, its validity aside: non-repudiation and a private
// key on the card.
bool hasSigningKey(const card::CardCertificate& certificate);

// The card's certificates that can sign at `now`, in card order: a signing key, a readable summary and
// a validity period that contains `now`.
std::vector<card::CardCertificate> signingCandidates(const std::vector<card::CardCertificate>& certificates,
                                                     std::chrono::system_clock::time_point now);

}  // namespace lumid::certinfo
