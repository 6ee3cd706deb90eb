#include "MarkupScan.hpp"

#include <array>
#include <string>

#include "ASCII.hpp"

namespace lumid::smartbox {
namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Encodings in which every byte below 0x80 is the ASCII character: markup bytes mean what they show.
bool isASCIICompatible(std::string_view declared) {
    std::string name;
    for (const char c : lowerASCII(declared)) {
        if (c != '-' && c != '_') name += c;
    }
    if (name == "utf8" || name == "usascii" || name == "ascii" || name == "latin1") return true;
    for (const std::string_view family : {"iso8859", "windows125", "cp125"}) {
        if (!name.starts_with(family)) continue;
        const std::string_view part = std::string_view(name).substr(family.size());
        if (family == "iso8859") {
            static constexpr std::array<std::string_view, 16> parts{
                "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15", "16"};
            for (const auto known : parts) {
                if (part == known) return true;
            }
        } else if (part.size() == 1 && part[0] >= '0' && part[0] <= '8') {
            return true;
        }
    }
    return false;
}

// libxml2 reads the first bytes for a wide encoding (UTF-16, UCS-4) or EBCDIC, then takes the XML
// declaration's encoding. Whatever it takes lies before the first ">": the declaration is read from
// the start and the parser never passes a ">" before the encoding name. Every name given after an
// "encoding" there is checked, however the declaration around it is formed.
bool isReadAsASCII(std::string_view document) {
    // Each wide form has a zero byte among the first two; elsewhere a zero byte is simply not XML.
    const std::string_view start = document.substr(0, 4);
    if (start.substr(0, 2).find('\0') != std::string_view::npos || start.starts_with("\xFE\xFF") ||
        start.starts_with("\xFF\xFE") || start == "\x4C\x6F\xA7\x94") {
        return false;
    }
    const std::string_view declaration = document.substr(0, document.find('>'));
    for (auto at = declaration.find("encoding"); at != std::string_view::npos;
         at = declaration.find("encoding", at + 1)) {
        std::size_t i = at + 8;
        while (i < declaration.size() && isBlank(declaration[i])) ++i;
        if (i >= declaration.size() || declaration[i] != '=') continue;
        ++i;
        while (i < declaration.size() && isBlank(declaration[i])) ++i;
        if (i >= declaration.size() || (declaration[i] != '"' && declaration[i] != '\'')) continue;
        const std::size_t nameStart = ++i;
        while (i < declaration.size() && declaration[i] != '"' && declaration[i] != '\'' &&
               !isBlank(declaration[i])) {
            ++i;
        }
        if (!isASCIICompatible(declaration.substr(nameStart, i - nameStart))) return false;
    }
    return true;
}

// Attribute defaults come from an attribute-list declaration, written out or produced by a parameter
// entity, whose declaration must be written out. Found anywhere, in a comment too, they refuse.
bool declaresAttributeDefaults(std::string_view document) {
    if (document.find("<!ATTLIST") != std::string_view::npos) return true;
    for (auto at = document.find("<!ENTITY"); at != std::string_view::npos;
         at = document.find("<!ENTITY", at + 1)) {
        std::size_t i = at + 8;
        while (i < document.size() && isBlank(document[i])) ++i;
        if (i < document.size() && document[i] == '%') return true;
    }
    return false;
}

// An attribute needs a "=" outside its value, and its value cannot hold a "<": the parser takes no
// attribute of a tag past the next "<". A quote outside a value opens one, as it does for the parser
// as long as the parser is still reading that tag's attributes.
bool tagsAreBounded(std::string_view document) {
    std::uint64_t work = 0;
    for (auto open = document.find('<'); open != std::string_view::npos;) {
        std::size_t attributes = 0;
        char quote = 0;
        std::size_t i = open + 1;
        for (; i < document.size() && document[i] != '<'; ++i) {
            const char c = document[i];
            if (quote != 0) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                break;
            } else if (c == '=' && ++attributes > maxAttributesPerElement) {
                return false;
            }
        }
        work += std::uint64_t{attributes} * attributes;
        if (work > maxAttributeWork) return false;
        open = document.find('<', i);
    }
    return true;
}

}  // namespace

bool attributesAreBounded(std::string_view document) {
    return isReadAsASCII(document) && !declaresAttributeDefaults(document) && tagsAreBounded(document);
}

}  // namespace lumid::smartbox
