#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumid/base/Bytes.hpp"
#include "lumid/card/CardCertificate.hpp"
#include "lumid/card/EIDFiles.hpp"
#include "lumid/monitor/CardPhoto.hpp"

namespace lumid::monitor {

// The holder's data from the three identity files, as labelled text: lists for the panel, a selection
// for the back of the card picture, and the report's two fixed lists.
struct CardHolder {
    // One labelled line; the label is also its identity within a list.
    struct Field {
        std::string label;
        std::string value;

        bool operator==(const Field&) const = default;
    };

    std::vector<Field> personal;  // every value non-empty
    std::vector<Field> address;   // every value non-empty
    std::vector<Field> document;  // every value non-empty
    std::optional<std::string> community;
    std::optional<std::string> place;
    std::vector<Field> printCitizen;   // always 8 fields; a value may be empty
    std::vector<Field> printDocument;  // always 4 fields; a value may be empty

    CardHolder() = default;
    // Never fails: missing or damaged files give empty lists and absent values.
    explicit CardHolder(const card::EIDFiles& files);

    // At most 8 fields for the back of the card picture.
    std::vector<Field> backFields() const;

    bool operator==(const CardHolder&) const = default;
};

// DDMMYYYY as "DD.MM.YYYY." ("nije poznat" when the year starts with 0); any other text unchanged.
std::string cardDateText(std::string_view text);

// A date as the app shows it: day and month with two digits, the year in full, in the local time
// zone, the Serbian (Latin) way: "16.12.2026.".
std::string displayDateStyle(std::chrono::system_clock::time_point date);

// What the front of the card picture shows.
struct CardFace {
    std::string holderName;
    std::optional<std::string> documentNumber;
    std::optional<std::chrono::system_clock::time_point> validUntil;
    std::optional<CardPhoto> photo;  // published only when it decodes
    std::optional<CardHolder> holder;

    // No face for an empty certificate list.
    static std::optional<CardFace> from(const std::vector<card::CardCertificate>& certificates,
                                        std::optional<CardPhoto> photo = std::nullopt,
                                        std::optional<CardHolder> holder = std::nullopt);

    bool operator==(const CardFace&) const = default;
};

}  // namespace lumid::monitor
