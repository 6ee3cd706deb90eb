/*
 * Turns the text of a tool's listing into entries and lets a test read a field or pick out a
 * single entry. Parsing goes line by line: an unindented line opens an entry, and an indented line
 * with a colon adds a field to the entry opened last.
 */
#include "Listing.hpp"

namespace lumid::e2e {
namespace {

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    // For a line of just "\r" the last search gives npos, and npos - 0 + 1 wraps to 0, so the
    // result is still empty.
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

std::string ListingEntry::field(const std::string& name) const {
    const auto found = fields.find(name);
    return found == fields.end() ? std::string() : found->second;
}

std::vector<ListingEntry> parseListing(std::string_view text) {
    std::vector<ListingEntry> entries;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (trimmed(line).empty()) continue;
        if (line.front() != ' ' && line.front() != '\t') {
            entries.push_back({std::string(trimmed(line)), {}});
            continue;
        }
        // Lines without a name, such as "(empty)" under a slot without a token, say nothing here.
        const auto colon = line.find(':');
        if (entries.empty() || colon == std::string_view::npos) continue;
        // Splitting at the first colon keeps those inside a value, as in "URL: pkcs11:...". A
        // repeated name keeps its first value.
        entries.back().fields.emplace(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
    }
    return entries;
}

std::optional<ListingEntry> onlyEntry(const std::vector<ListingEntry>& entries,
                                      const std::function<bool(const ListingEntry&)>& matches) {
    std::optional<ListingEntry> found;
    for (const auto& entry : entries) {
        if (!matches(entry)) continue;
        if (found) return std::nullopt;
        found = entry;
    }
    return found;
}

}  // namespace lumid::e2e
