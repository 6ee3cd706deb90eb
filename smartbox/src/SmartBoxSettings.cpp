// The signing service's settings: built-in defaults, overridden from the environment.
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <stdexcept>

#include "ASCII.hpp"
#include "lumid/smartbox/SmartBoxServer.hpp"

namespace lumid::smartbox {
namespace {

// Strips spaces and tabs only. Text made of nothing else returns early, because the length
// arithmetic below needs a real first position. The result is a view into the caller's text and
// must not outlive it.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Splits at commas and keeps the ports in the order given, duplicates included. An empty item is
// refused, not skipped, so "17165," throws at its second item.
std::vector<std::uint16_t> parsePorts(std::string_view text) {
    std::vector<std::uint16_t> ports;
    std::size_t start = 0;
    while (true) {
        const auto comma = text.find(',', start);
        const auto item = trimmed(
            text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        unsigned value = 0;
        const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), value);
        // Conversion stops at the first character that is not a digit, so reading must also have
        // reached the end of the item: "80a" and "80 81" both yield 80 but stop early. 70000 fits
        // in unsigned and is caught only by the range test, which must come before the narrowing
        // cast.
        if (item.empty() || error != std::errc{} || end != item.data() + item.size() || value == 0 ||
            value > 65535) {
            throw std::invalid_argument(
                "LUMID_SMARTBOX_PORTS: expected port numbers (1-65535) separated by commas");
        }
        ports.push_back(static_cast<std::uint16_t>(value));
        if (comma == std::string_view::npos) return ports;
        start = comma + 1;
    }
}

// scheme://host or scheme://host:port, compared in lower case like the pages' Origin headers.
std::string parseOrigin(std::string_view text) {
    const std::string origin = lowerASCII(text);
    const auto separator = origin.find("://");
    const bool schemeValid = separator != std::string::npos && separator > 0 && origin[0] >= 'a' &&
                             origin[0] <= 'z' &&
                             origin.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789+-.") >= separator;
    const std::string_view authority = schemeValid ? std::string_view(origin).substr(separator + 3) : "";
    const bool authorityValid =
        !authority.empty() && authority.front() != ':' &&
        std::all_of(authority.begin(), authority.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte > 0x20 && byte != 0x7F && c != '/' && c != '?' && c != '#' && c != '@';
        });
    if (!authorityValid) {
        throw std::invalid_argument("LUMID_SMARTBOX_ORIGIN: expected scheme://host, for example " +
                                    std::string(LUMID_SMARTBOX_DEFAULT_ORIGIN));
    }
    return origin;
}

}  // namespace

// A malformed variable throws instead of falling back to the default. A port list that parses
// replaces all the built-in ports.
SmartBoxServer::Settings SmartBoxServer::Settings::fromEnvironment() {
    Settings settings{LUMID_SMARTBOX_DEFAULT_ORIGIN, {17165, 20806, 65097}};
    // An empty variable counts as unset.
    if (const char* origin = std::getenv("LUMID_SMARTBOX_ORIGIN"); origin && *origin) {
        settings.allowedOrigin = parseOrigin(origin);
    }
    if (const char* ports = std::getenv("LUMID_SMARTBOX_PORTS"); ports && *ports) {
        settings.ports = parsePorts(ports);
    }
    return settings;
}

}  // namespace lumid::smartbox
