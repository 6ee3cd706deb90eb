#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The listings pkcs11-tool and p11tool print: a header line at the start of a line, then indented
// "name: value" lines, such as
//
//   Slot 1 (0x1): Virtual PCD 00 01
//     token label        : PETAR PETROVIĆ 123456789 Auth
//
//   Object 0:
//   	URL: pkcs11:model=ID%20card;...
namespace lumid::e2e {

struct ListingEntry {
    std::string header;
    std::map<std::string, std::string> fields;  // names and values without the padding around them

    // The value of `name`, or "" when the entry has none.
    std::string field(const std::string& name) const;
};

std::vector<ListingEntry> parseListing(std::string_view text);

// The entry that matches, if exactly one does.
std::optional<ListingEntry> onlyEntry(const std::vector<ListingEntry>& entries,
                                      const std::function<bool(const ListingEntry&)>& matches);

}  // namespace lumid::e2e
