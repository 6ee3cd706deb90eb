#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "lumid/base/Bytes.hpp"
#include "lumid/base/SecretBytes.hpp"

namespace lumid::card {

// Why a card could not be reached, for callers that act on it (a token that is gone, a service to
// wait for) without asking the reader again.
enum class TransmissionFailure {
    serviceGone,  // the reader service (pcscd) is not running or went away
    readerGone,   // the reader was unplugged
    cardRemoved,  // the reader is there, the card is not
    other,        // the card or the channel failed otherwise
};

// The card or the reader could not be reached or did not answer. Distinct from the card's own
// refusals, which come back as status words.
class TransmissionError : public std::runtime_error {
public:
    explicit TransmissionError(const std::string& message,
                               TransmissionFailure failure = TransmissionFailure::other)
        : std::runtime_error(message), failure_(failure) {}
    TransmissionFailure failure() const noexcept { return failure_; }
    // The card is out of reach for good: removed, its reader unplugged or the service gone.
    bool cardIsGone() const noexcept { return failure_ != TransmissionFailure::other; }

private:
    TransmissionFailure failure_;
};

struct APDUResponse {
    std::uint16_t sw = 0;
    Bytes data;

    bool operator==(const APDUResponse&) const = default;
};

// One channel to an inserted card. Backends supply the raw exchange and the exclusive session;
// APDU encoding and response chaining (61xx, 6Cxx) live here, once for every backend.
class SmartCard {
public:
    virtual ~SmartCard() = default;
    SmartCard(const SmartCard&) = delete;
    SmartCard& operator=(const SmartCard&) = delete;

    void setCla(std::uint8_t cla) { cla_ = cla; }
    std::uint8_t cla() const { return cla_; }
    void setUseExtendedLength(bool on) { useExtendedLength_ = on; }
    bool useExtendedLength() const { return useExtendedLength_; }

    // A sensitive card is reset when its channel is released, so a verified PIN never outlives
    // the code that verified it. Ending a session does not reset: a channel that stays open (a
    // token's login) keeps its verified PIN across its sessions.
    void setSensitive(bool on) { sensitive_ = on; }
    bool sensitive() const { return sensitive_; }

    // Sends one command and returns the final status word with the complete response data.
    // `le` is the number of bytes expected, 1 to 256 (65536 with extended length). Throws
    // TransmissionError when the card cannot be reached or the command does not fit.
    APDUResponse send(std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, std::optional<ByteView> data = {},
                      std::optional<std::size_t> le = {});

    // Runs `body` with exclusive access to the card and passes its result or exception through.
    template <class Body>
    decltype(auto) withSession(Body&& body) {
        Session session{*this};
        return std::forward<Body>(body)();
    }

protected:
    SmartCard() = default;

    // How a session ends: the card as it is, or reset before any other channel reaches it again.
    enum class SessionEnd { leaveCard, resetCard };

    // Exchanges one encoded command APDU for the card's answer (data followed by SW1 SW2).
    virtual Bytes transmit(ByteView command) = 0;
    virtual void beginSession() = 0;
    virtual void endSession(SessionEnd end) noexcept = 0;

    // Each backend's destructor calls this first. A sensitive card is reset as the end of a session
    // of this channel's own: a reset after the session could land between two commands of another
    // channel's session. Returns whether the card may now be left as it is: false only when a
    // sensitive channel could not take that session (the card or the service is gone).
    bool resetIfSensitive() noexcept;

private:
    class Session {
    public:
        explicit Session(SmartCard& card) : card_(card) { card_.beginSession(); }
        ~Session() { card_.endSession(SessionEnd::leaveCard); }
        Session(const Session&) = delete;
        Session& operator=(const Session&) = delete;

    private:
        SmartCard& card_;
    };

    SecretBytes encode(std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, std::optional<ByteView> data,
                 std::optional<std::size_t> le) const;
    APDUResponse exchange(ByteView command);

    std::uint8_t cla_ = 0x00;
    bool useExtendedLength_ = false;
    bool sensitive_ = false;
};

}  // namespace lumid::card
