#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lumid/smartbox/SmartBoxCard.hpp"
#include "lumid/smartbox/SmartBoxJSON.hpp"

namespace lumid::smartbox {

// The protocol state of one portal connection: takes each incoming text message and gives the reply
// text, or none when the page cannot use one. Used from one connection's strand only.
class SmartBoxSession {
    using Operation = std::string (SmartBoxSession::*)(const std::optional<IncomingObject>&);

public:
    // One incoming message, read but not yet answered. Reading touches no session state, so a
    // server may run the request elsewhere, as long as one request of a session runs at a time.
    class Request final {
    public:
        // Whether answering it talks to the card and may block until the card answers.
        bool needsCard() const { return needsCard_; }
        // The reply text, or none when the page cannot use one. Never throws.
        std::optional<std::string> run();

    private:
        friend class SmartBoxSession;
        Request() = default;
        Request(SmartBoxSession& session, Operation operation, bool needsCard,
                std::optional<IncomingObject> input);

        SmartBoxSession* session_ = nullptr;
        Operation operation_ = nullptr;
        bool needsCard_ = false;
        std::optional<IncomingObject> input_;
    };

    explicit SmartBoxSession(std::shared_ptr<SmartBoxCard> card);

    // Never throws; a message the page gets no reply for gives a request that answers nothing.
    Request read(std::string_view message);
    std::optional<std::string> handle(std::string_view message);

    // Whether the page has set nothing up yet: no GET_INFO opened a session, so no provider, reader or
    // certificate was chosen. Closing such a connection loses the page nothing.
    bool empty() const;

    // The ON_OPEN_EVENT greeting sent when a connection opens.
    static std::string openEvent(std::string_view osVersion, std::string_view osArch);

private:
    // One per operation; each takes the message's "input" object, if any, and gives the reply text.
    std::string getInfo(const std::optional<IncomingObject>& input);
    std::string getProviders(const std::optional<IncomingObject>& input);
    std::string getTerminals(const std::optional<IncomingObject>& input);
    std::string getCertificates(const std::optional<IncomingObject>& input);
    std::string getSignedXML(const std::optional<IncomingObject>& input);
    // The card's reader name; none also when the card cannot tell.
    std::optional<std::string> readerName() const;

    std::shared_ptr<SmartBoxCard> card_;
    std::optional<std::string> sbSession_;
    std::optional<std::int64_t> providerID_;
    std::optional<std::int64_t> terminalID_;
    std::optional<std::string> certificateID_;
};

// The running kernel's release as "major.minor", with ".patch" when the patch number is 1 or more.
std::string operatingSystemVersion();
// The same for a release text such as "6.1.0-18-amd64" (gives "6.1"); a missing number counts as 0.
std::string operatingSystemVersion(std::string_view release);

}  // namespace lumid::smartbox
