#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lumid/card/CardCertificate.hpp"
#include "lumid/card/EIDFiles.hpp"
#include "lumid/card/SmartCard.hpp"

namespace lumid::cli {

// What one read of the card found, the same steps the card monitor takes.
struct CardReport {
    std::string reader;
    card::EIDFiles files;
    std::optional<int> pinTriesLeft;
    std::vector<card::CardCertificate> certificates;
};

// Reads identity files, the certificates and, when asked, the tries counter in one card session.
CardReport readCard(card::SmartCard& channel, const std::string& readerName, bool withTries);

// The report with the tag maps of the identity files, the certificates, and the holder record and card
// face the app builds from them.
nlohmann::ordered_json toJson(const CardReport& report);

}  // namespace lumid::cli
