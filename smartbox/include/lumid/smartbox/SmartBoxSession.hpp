#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lumid/smartbox/SmartBoxCard.hpp"

namespace lumid::smartbox {

// The protocol state of one portal connection: takes each incoming text message and gives the reply
// text, or none when the page cannot use one. Used from one connection's strand only.
class SmartBoxSession {
public:
    explicit SmartBoxSession(std::shared_ptr<SmartBoxCard> card);

    std::optional<std::string> handle(std::string_view message);

    // The ON_OPEN_EVENT greeting sent when a connection opens.
    static std::string openEvent(std::string_view osVersion, std::string_view osArch);

private:
    std::shared_ptr<SmartBoxCard> card_;
    std::optional<std::string> sbSession_;
    std::optional<std::int64_t> providerID_;
    std::optional<std::int64_t> terminalID_;
    std::optional<std::string> certificateID_;
};

// The running kernel's release as "major.minor", with ".patch" when the patch number is 1 or more.
std::string operatingSystemVersion();

}  // namespace lumid::smartbox
