#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lumid/base/Bytes.hpp"
#include "lumid/sim/CardProfile.hpp"
#include "lumid/sim/TestPKI.hpp"

namespace lumid::sim {

// One command and the card's answer (data followed by SW1 SW2). The data of VERIFY and CHANGE
// REFERENCE DATA never reaches a log: every byte after their Lc reads as 0x2A ('*').
struct LoggedAPDU {
    Bytes command;
    Bytes response;

    bool operator==(const LoggedAPDU&) const = default;
};

// "00 A4 04 00 0C A0 .. -> 90 00", with "**" for each masked PIN byte.
std::string formatExchange(const LoggedAPDU& exchange);

// The card side of the identity card: the identity application, the PKCS#15 application with its
// certificates, key descriptions and two RSA keys, the PIN with its retry counter, and the private
// key operation. Answers short APDUs as the card does; see docs/virtual-card.md for the choices
// where cards differ. Thread-safe: commands are processed one at a time.
class VirtualCard final {
public:
    // Throws ProfileError for a profile that cannot be put on a card.
    VirtualCard(CardProfile profile, const TestPKI& pki);
    ~VirtualCard();
    VirtualCard(const VirtualCard&) = delete;
    VirtualCard& operator=(const VirtualCard&) = delete;

    const Bytes& atr() const;
    const CardProfile& profile() const;

    // Processes one command APDU and returns the response data followed by the status word.
    Bytes process(ByteView command);

    // Power cycle: forgets the verified PIN, the selection and the security environment. The
    // retry counter and a changed PIN stay.
    void reset();

    // Waited before each answer, like the time a real card needs.
    void setLatency(std::chrono::milliseconds latency);

    // Called after each command, on the thread that sent it, while the card is busy; must not
    // call back into the card.
    void setExchangeObserver(std::function<void(const LoggedAPDU&)> observer);

    // The last exchanges (at most `logCapacity`), oldest first, and the number of all commands
    // processed since construction.
    static constexpr std::size_t logCapacity = 4096;
    std::vector<LoggedAPDU> log() const;
    void clearLog();
    std::uint64_t commandCount() const;

private:
    class Chip;

    mutable std::mutex mutex_;
    std::unique_ptr<Chip> chip_;
};

}  // namespace lumid::sim
