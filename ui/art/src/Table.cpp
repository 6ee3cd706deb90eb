/*
 * Turns the JSON table into entries, the entries into an index by normalised name, and a card's
 * texts into one municipality id through that index. Decoding is all or nothing: one bad entry
 * refuses the whole table. Names in the index and names looked up must be normalised alike, so
 * both sides go through normalisedName, the lookup by way of queryKeys.
 */
#include <algorithm>

#include <nlohmann/json.hpp>

#include "lumid/ui/CardArt.hpp"

namespace lumid::ui::CardArt {

namespace {

using Json = nlohmann::json;

// Ids become file names; nothing but a plain stem may reach the file system.
bool isPlainStem(const std::string& id) {
    // With `/` and `.` left out, an id such as `../x` is refused, and so is the empty one.
    return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

std::optional<std::string> stringAt(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::optional<Entry> decodeEntry(const Json& object) {
    if (!object.is_object()) return std::nullopt;
    auto id = stringAt(object, "id");
    auto nameLatin = stringAt(object, "nameLatin");
    auto nameCyrillic = stringAt(object, "nameCyrillic");
    const auto aliases = object.find("aliases");
    // `aliases` must be there even when it is an empty array.
    if (!id || !isPlainStem(*id) || !nameLatin || !nameCyrillic || aliases == object.end() ||
        !aliases->is_array()) {
        return std::nullopt;
    }
    Entry entry{std::move(*id), std::move(*nameLatin), std::move(*nameCyrillic), {}};
    for (const Json& alias : *aliases) {
        if (!alias.is_string()) return std::nullopt;
        entry.aliases.push_back(alias.get<std::string>());
    }
    return entry;
}

}  // namespace

std::optional<std::vector<Entry>> decodeTable(std::string_view json) {
    // With exceptions off, malformed text yields a discarded value, which is not an array and so
    // fails the next test.
    const Json document = Json::parse(json, nullptr, false);
    if (!document.is_array()) return std::nullopt;
    std::vector<Entry> entries;
    for (const Json& object : document) {
        auto entry = decodeEntry(object);
        if (!entry) return std::nullopt;
        entries.push_back(std::move(*entry));
    }
    return entries;
}

NameIndex buildIndex(const std::vector<Entry>& entries) {
    NameIndex index;
    for (const Entry& entry : entries) {
        const auto addName = [&](const std::string& name) {
            std::string key = normalisedName(name);
            if (key.empty()) return;
            std::vector<std::string>& ids = index[std::move(key)];
            // One entry can give the same key twice: `novi-sad` and `Novi Sad` both become
            // NOVISAD. Keeping the ids unique lets chooseMunicipality read a list of size one as
            // an unambiguous name.
            if (std::find(ids.begin(), ids.end(), entry.id) == ids.end()) ids.push_back(entry.id);
        };
        addName(entry.id);
        addName(entry.nameLatin);
        addName(entry.nameCyrillic);
        std::for_each(entry.aliases.begin(), entry.aliases.end(), addName);
    }
    return index;
}

// Suppose PALILULA lists {beograd, nis}: with the place `Niš` the hint is nis, which wins; with no
// place, beograd wins.
std::optional<std::string> chooseMunicipality(const NameIndex& index,
                                              const std::optional<std::string>& community,
                                              const std::optional<std::string>& place) {
    std::vector<std::string> placeHints;
    for (const std::string& key : queryKeys(place)) {
        if (const auto found = index.find(key); found != index.end() && found->second.size() == 1) {
            placeHints.push_back(found->second.front());
        }
    }
    const auto hinted = [&](const std::string& id) {
        return std::find(placeHints.begin(), placeHints.end(), id) != placeHints.end();
    };

    // The whole text comes before its parts, and the first key the index knows settles the answer;
    // later keys are not tried.
    for (const std::string& key : queryKeys(community)) {
        const auto found = index.find(key);
        if (found == index.end()) continue;
        const std::vector<std::string>& ids = found->second;
        if (const auto byPlace = std::find_if(ids.begin(), ids.end(), hinted); byPlace != ids.end())
            return *byPlace;
        if (std::find(ids.begin(), ids.end(), "beograd") != ids.end()) return "beograd";
        return ids.front();
    }
    return std::nullopt;
}

}  // namespace lumid::ui::CardArt
