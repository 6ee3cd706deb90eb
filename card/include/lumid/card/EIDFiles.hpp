#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "lumid/base/Bytes.hpp"

namespace lumid::card {

// The raw identity files of the card, headers removed. A field is absent when its file could not be read.
struct EIDFiles {
    std::optional<Bytes> document;   // file 0F 02
    std::optional<Bytes> personal;   // file 0F 03
    std::optional<Bytes> residence;  // file 0F 04
    std::optional<Bytes> photo;      // file 0F 06 without its 4-byte image header: the image itself

    bool operator==(const EIDFiles&) const = default;
};

// Tag number to trimmed, non-empty UTF-8 text.
using TagMap = std::map<std::uint16_t, std::string>;

// Parses the tagged entries of the document, personal or residence file. Never fails: a damaged entry
// ends the map, invalid UTF-8 becomes U+FFFD, values are trimmed of white space, empty values are skipped.
TagMap parseIdentityRecords(const std::optional<Bytes>& content);

}  // namespace lumid::card
