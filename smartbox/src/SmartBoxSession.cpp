/*
 * Answers the JSON messages of one page that wants certificates listed and XML signed with an ID
 * card. A message is first parsed into a Request, which finds its handler in a table, and running
 * that Request later yields the reply text or none. The handlers share the session identifier and
 * the provider, terminal and certificate chosen so far. GET_INFO must come first, because the
 * other operations answer 1003 until it has stored an identifier, and GET_TERMINALS must record
 * the provider before GET_CERTIFICATES can reach the card. Nothing here locks: the caller has to
 * finish one request before it starts the next.
 */
#include "lumid/smartbox/SmartBoxSession.hpp"

#include <sys/utsname.h>

#include <array>
#include <charconv>
#include <utility>

#include "lumid/card/IDCardError.hpp"
#include "lumid/smartbox/SmartBoxJSON.hpp"
#include "lumid/smartbox/XMLSigner.hpp"

namespace lumid::smartbox {

namespace {
// Status codes of the portal protocol that this service sends.
enum Status : int {
    success = 0,
    badInput = 1002,
    noSession = 1003,
    badProvider = 1004,
    badTerminal = 1005,
    badCertificate = 1006,
    cardFailure = 1400,
    pinRejected = 1440,
    pinBlocked = 1441,
    signingFailure = 1500,
};

// The only certificate provider: the card's issuer.
constexpr std::int64_t mupProviderID = 3;
constexpr const char* mupProviderName = "Ministarstvo unutrašnjih poslova CA";
// The reader holding the card is the only terminal.
constexpr std::int64_t cardTerminalID = 0;

// An error reply has no payload key, while a success reply carries a payload object even when
// there is nothing to put in it.
std::string errorReply(std::string_view operation, Status status) {
    return SmartBoxJSON::object({{"operation", std::string(operation)}, {"status", status}}).serialized();
}

std::string successReply(std::string_view operation, SmartBoxJSON::Object payload) {
    return SmartBoxJSON::object({{"operation", std::string(operation)},
                                 {"status", Status::success},
                                 {"payload", SmartBoxJSON::object(std::move(payload))}})
        .serialized();
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The standard textual form: 8-4-4-4-12 hexadecimal digits, either case.
bool isUUID(std::string_view text) {
    // 32 digits and 4 hyphens make 36 characters. Checking the length first also keeps a truncated
    // identifier from passing, since the loop only judges the characters that are there.
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The groups end after 8, 12, 16 and 20 digits; counting the hyphens already passed puts
        // the separators at indexes 8, 13, 18 and 23.
        const bool hyphenPosition = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphenPosition ? text[i] != '-' : !isHexDigit(text[i])) return false;
    }
    return true;
}

// An input object counts only when it has at least one key.
std::optional<IncomingObject> nonEmpty(std::optional<IncomingObject> object) {
    // An absent object and {} both become nullopt, so the handlers need a single test for missing
    // input.
    if (object && object->empty()) return std::nullopt;
    return object;
}

// Used for listing certificates only. A wrong PIN and a malformed one share 1440, a blocked one
// gives 1441, and other card errors fall to 1400. Signing does not use this mapping.
Status certificatesFailureStatus(const card::IDCardError& error) {
    switch (error.kind()) {
        case card::IDCardError::Kind::pinIncorrect:
        case card::IDCardError::Kind::pinFormat:
            return Status::pinRejected;
        case card::IDCardError::Kind::pinBlocked:
            return Status::pinBlocked;
        default:
            return Status::cardFailure;
    }
}

// The version number at the start of `text`, and the rest after it; 0 when there is none.
std::pair<unsigned long, std::string_view> leadingNumber(std::string_view text) {
    unsigned long number = 0;
    // For "15-generic" this gives 15 and leaves "-generic". Without a leading digit, end stays at
    // the start, so the whole text is returned as the rest. A number too large for the type gives
    // 0, but its digits are still skipped.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc{}) number = 0;
    return {number, text.substr(static_cast<std::size_t>(end - text.data()))};
}
}  // namespace

SmartBoxSession::SmartBoxSession(std::shared_ptr<SmartBoxCard> card) : card_(std::move(card)) {}

// The server closes a waiting connection to make room only if this was true when its read began.
// The handlers replace sbSession_ but never clear it, so after one successful GET_INFO the page no
// longer counts as idle.
bool SmartBoxSession::empty() const {
    return !sbSession_ && !providerID_ && !terminalID_ && !certificateID_;
}

// Keeps a plain pointer to the session, which must therefore outlive the request. The server
// ensures this by holding the connection, which owns the session, for as long as card work is
// pending.
SmartBoxSession::Request::Request(SmartBoxSession& session, Operation operation, bool needsCard,
                                  std::optional<IncomingObject> input)
    : session_(&session), operation_(operation), needsCard_(needsCard), input_(std::move(input)) {}

std::optional<std::string> SmartBoxSession::Request::run() {
    // A message that was not understood gets no reply at all, and the server simply goes on to the
    // next one.
    if (operation_ == nullptr) return std::nullopt;
    try {
        return (session_->*operation_)(input_);
    } catch (...) {
        // Nothing from one message may end the connection; the page gets no reply.
        return std::nullopt;
    }
}

// Only parses and picks the handler; no session state changes until run. The server releases the
// message's buffer between the two steps, so a Request must not refer to the message text.
SmartBoxSession::Request SmartBoxSession::read(std::string_view message) {
    struct Entry {
        std::string_view name;
        Operation run;
        bool needsCard;
    };
    // needsCard picks the thread: true sends the request to the card's own thread, false runs it
    // at once on a network thread. An operation that talks to the card must be marked true, or it
    // would hold up other connections.
    static constexpr std::array<Entry, 5> operations{{
        {"GET_INFO", &SmartBoxSession::getInfo, false},
        {"GET_PROVIDERS", &SmartBoxSession::getProviders, false},
        // The reader's name comes from the slot's state, not from the card.
        {"GET_TERMINALS", &SmartBoxSession::getTerminals, false},
        {"GET_CERTIFICATES", &SmartBoxSession::getCertificates, true},
        {"GET_SIGNED_XML", &SmartBoxSession::getSignedXML, true},
    }};
    try {
        const auto request = parseMessage(message);
        if (!request) return {};
        const auto operation = request->text("operation");
        if (!operation) return {};
        for (const auto& entry : operations) {
            // Names must match exactly, so "get_info" gets no reply. A missing input is not
            // rejected here; the handlers that need one answer with their own status.
            if (entry.name == *operation)
                return {*this, entry.run, entry.needsCard, request->object("input")};
        }
        return {};
    } catch (...) {
        // Nothing from one message may end the connection; the page gets no reply.
        return {};
    }
}

// Both steps in one call, on the caller's thread, which therefore waits for the card when the
// operation needs it.
std::optional<std::string> SmartBoxSession::handle(std::string_view message) {
    return read(message).run();
}

std::string SmartBoxSession::getInfo(const std::optional<IncomingObject>& requestInput) {
    static constexpr std::string_view operation = "GET_INFO";
    const auto input = nonEmpty(requestInput);
    if (!input) return errorReply(operation, Status::badInput);
    const auto session = input->text("sbSession");
    // The host key only has to be present; its value is not read.
    const bool identified = session && isUUID(*session) && input->contains("host");
    if (!identified) return errorReply(operation, Status::badInput);

    // Repeating the same identifier keeps the choices, so a page can ask what was selected
    // earlier. After provider 3 and terminal 0 were chosen, the same identifier returns both,
    // while a different one clears them and returns an empty payload.
    if (sbSession_ != session) {
        sbSession_ = session;
        providerID_.reset();
        terminalID_.reset();
        certificateID_.reset();
    }
    SmartBoxJSON::Object payload;
    if (terminalID_) payload.emplace_back("terminalId", *terminalID_);
    if (providerID_) payload.emplace_back("providerId", *providerID_);
    if (certificateID_) payload.emplace_back("certificateId", *certificateID_);
    return successReply(operation, std::move(payload));
}

std::string SmartBoxSession::getProviders(const std::optional<IncomingObject>& /*input: not read*/) {
    static constexpr std::string_view operation = "GET_PROVIDERS";
    if (!sbSession_) return errorReply(operation, Status::noSession);
    return successReply(
        operation,
        {{"providers",
          SmartBoxJSON::array({SmartBoxJSON::object({{"id", mupProviderID}, {"name", mupProviderName}})})}});
}

std::string SmartBoxSession::getTerminals(const std::optional<IncomingObject>& requestInput) {
    static constexpr std::string_view operation = "GET_TERMINALS";
    if (!sbSession_) return errorReply(operation, Status::noSession);
    const auto input = nonEmpty(requestInput);
    const auto provider = input ? input->integer("providerId") : std::nullopt;
    if (!provider) return errorReply(operation, Status::badInput);
    // Only negative identifiers are refused. Another unknown one, such as 7, is recorded and
    // answered with success and an empty terminal list.
    if (*provider < 0) return errorReply(operation, Status::badProvider);
    providerID_ = provider;

    SmartBoxJSON::Array terminals;
    if (*provider == mupProviderID) {
        // Without a reader name the list stays empty and the status is still 0, so the page sees
        // no terminal rather than an error.
        if (auto reader = readerName()) {
            terminals.push_back(SmartBoxJSON::object({{"id", cardTerminalID}, {"name", std::move(*reader)}}));
        }
    }
    return successReply(operation, {{"terminals", SmartBoxJSON::array(std::move(terminals))}});
}

std::string SmartBoxSession::getCertificates(const std::optional<IncomingObject>& requestInput) {
    static constexpr std::string_view operation = "GET_CERTIFICATES";
    if (!sbSession_) return errorReply(operation, Status::noSession);
    const auto input = nonEmpty(requestInput);
    if (!input) return errorReply(operation, Status::badInput);
    const auto pin = input->secret("pin");
    if (!pin) return errorReply(operation, Status::badInput);
    const auto terminal = input->integer("terminalId");
    if (!terminal) return errorReply(operation, Status::badInput);
    if (*terminal < 0) return errorReply(operation, Status::badTerminal);
    // Recorded before the reader is checked, so a later GET_INFO reports this terminal even if the
    // request ends in 1400.
    terminalID_ = terminal;

    // An unset provider compares unequal to 3. Asking for terminal 0 before GET_TERMINALS has
    // recorded the provider thus ends in 1400, and the PIN is not passed to the card.
    const bool cardTerminal =
        *terminal == cardTerminalID && providerID_ == mupProviderID && readerName().has_value();
    if (!cardTerminal) return errorReply(operation, Status::cardFailure);

    std::vector<SmartBoxCertificate> certificates;
    try {
        certificates = card_->certificates(pin->chars());
    } catch (const card::IDCardError& error) {
        return errorReply(operation, certificatesFailureStatus(error));
    } catch (...) {
        return errorReply(operation, Status::cardFailure);
    }
    SmartBoxJSON::Array list;
    list.reserve(certificates.size());
    for (auto& certificate : certificates) {
        list.push_back(SmartBoxJSON::object(
            {{"alias", std::move(certificate.alias)}, {"name", std::move(certificate.name)}}));
    }
    return successReply(operation, {{"certificates", SmartBoxJSON::array(std::move(list))}});
}

std::string SmartBoxSession::getSignedXML(const std::optional<IncomingObject>& requestInput) {
    static constexpr std::string_view operation = "GET_SIGNED_XML";
    if (!sbSession_) return errorReply(operation, Status::noSession);
    const auto input = nonEmpty(requestInput);
    // A missing input, certificate or alias gives 1006, and this is checked before the PIN and the
    // XML, whose absence gives 1002.
    const auto certificate = input ? nonEmpty(input->object("certificate")) : std::nullopt;
    const auto alias = certificate ? certificate->text("alias") : std::nullopt;
    if (!alias) return errorReply(operation, Status::badCertificate);
    // The input surely holds a value here, since an alias can only have come from it.
    const auto pin = input->secret("pin");
    if (!pin) return errorReply(operation, Status::badInput);
    const auto xml = input->text("xml");
    if (!xml) return errorReply(operation, Status::badInput);
    // Recorded before the attempt: a failed signature still names the certificate it tried.
    certificateID_ = alias;

    std::string signedXML;
    try {
        Bytes signedBytes;
        {
            // The parsed tree is freed before the answer is encoded: large forms peak lower.
            XMLSigner::Document document{XMLSigner::decodePayload(*xml)};
            signedBytes = XMLSigner::signEnveloped(document, *card_, *alias, pin->chars());
        }
        // Encoding stays inside the try, so a failure there is answered like a failed signature.
        signedXML = XMLSigner::encodePayload(signedBytes);
    } catch (...) {
        // Bad XML, a refused PIN and a card error all end in 1500; unlike GET_CERTIFICATES, the
        // reply does not tell them apart.
        return errorReply(operation, Status::signingFailure);
    }
    return successReply(operation, {{"xml", std::move(signedXML)}});
}

std::optional<std::string> SmartBoxSession::readerName() const {
    try {
        return card_->readerName();
    } catch (...) {
        // A reader that cannot even be named holds no usable card.
        return std::nullopt;
    }
}

// Needs no session: the server sends this as the first message after the handshake, before it
// reads anything from the page.
std::string SmartBoxSession::openEvent(std::string_view osVersion, std::string_view osArch) {
    // The page expects the original signer's identity; these values are fixed.
    return successReply("ON_OPEN_EVENT", {{"appName", "SmartBox"},
                                          {"appVersion", "2.0.0"},
                                          {"appBuild", 1},
                                          {"osName", "Mac OS X"},
                                          {"osVersion", std::string(osVersion)},
                                          {"osArch", std::string(osArch)}});
}

std::string operatingSystemVersion(std::string_view release) {
    // "5.15.167-generic" becomes "5.15.167", while "6.8.0-45" becomes "6.8" because a patch of 0
    // is left out. Missing parts count as 0, so "6" gives "6.0".
    const auto [major, afterMajor] = leadingNumber(release);
    const auto [minor, afterMinor] =
        afterMajor.starts_with('.') ? leadingNumber(afterMajor.substr(1)) : std::pair{0UL, afterMajor};
    const auto patch = afterMinor.starts_with('.') ? leadingNumber(afterMinor.substr(1)).first : 0UL;
    std::string version = std::to_string(major) + "." + std::to_string(minor);
    if (patch >= 1) version += "." + std::to_string(patch);
    return version;
}

std::string operatingSystemVersion() {
    utsname system{};
    // If the system call fails, the empty text yields "0.0", so the greeting still carries a
    // well-formed version.
    if (uname(&system) != 0) return operatingSystemVersion(std::string_view{});
    return operatingSystemVersion(system.release);
}

}  // namespace lumid::smartbox
