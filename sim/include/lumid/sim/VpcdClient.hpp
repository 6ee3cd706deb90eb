#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "lumid/base/UniqueFd.hpp"
#include "lumid/sim/VirtualCard.hpp"

namespace lumid::sim {

// The first virtual reader of the vpcd driver (vsmartcard-vpcd) listens on this port; the second
// on the next one.
inline constexpr std::uint16_t defaultVpcdPort = 35963;

// Puts a VirtualCard into a vpcd reader of pcscd. vpcd listens and the card connects to it: while
// the connection stands the card is in the reader. Every message in both directions is a 2-byte
// big-endian length and that many bytes. A 1-byte message from vpcd is a control code (power off,
// power on, reset, get ATR: answered with the ATR); a longer one is a command APDU, answered with
// the response APDU.
class VpcdClient final {
public:
    enum class Event {
        waiting,       // vpcd is not reachable (yet); retrying with backoff
        inserted,      // connected: the card is in the reader
        disconnected,  // vpcd closed the connection; reconnecting
        removed,       // the card was taken out on request
        powerOff,
        powerOn,
        reset,
    };
    static const char* eventName(Event event);

    struct Options {
        std::string host = "localhost";
        std::uint16_t port = defaultVpcdPort;
        std::chrono::milliseconds firstRetryDelay{100};
        std::chrono::milliseconds maxRetryDelay{2000};
        // Called on the client's own thread.
        std::function<void(Event)> onEvent;
    };

    // Starts the client's thread with the card inserted.
    VpcdClient(std::shared_ptr<VirtualCard> card, Options options);
    // Closes the connection (the card leaves the reader) and stops the thread.
    ~VpcdClient();
    VpcdClient(const VpcdClient&) = delete;
    VpcdClient& operator=(const VpcdClient&) = delete;

    void insert();
    void remove();

private:
    enum class Wanted { inserted, removed, stopped };
    enum class Outcome { lost, takenOut };

    void run();
    Wanted wanted();
    void setWanted(Wanted wanted);
    // Sleeps until insert, remove or stop is asked for, or until the timeout; no timeout: forever.
    void waitForChange(std::optional<std::chrono::milliseconds> timeout);
    void drainWakeups();
    UniqueFd connectToVpcd();
    // Waits for a connection in progress; false when it failed or a removal or stop came first.
    bool finishConnecting(const UniqueFd& socket);
    Outcome serve(const UniqueFd& socket);
    bool answer(const UniqueFd& socket, ByteView message);
    void emit(Event event) const;

    const std::shared_ptr<VirtualCard> card_;
    const Options options_;
    UniqueFd wakeup_;
    std::mutex mutex_;
    Wanted wanted_ = Wanted::inserted;
    std::thread thread_;
};

// Splits the byte stream from vpcd into its messages: a 2-byte big-endian length and that many bytes.
class VpcdFrameReader final {
public:
    // Adds bytes as they arrive.
    void append(ByteView bytes);
    // The next complete message, or nothing until more bytes arrive.
    std::optional<Bytes> next();

private:
    Bytes received_;
    std::size_t used_ = 0;
};

// What the card does with one message from vpcd. A command APDU is processed and answered; a 1-byte
// control code powers the card off or on or resets it, reported as `event`, or asks for the ATR. An
// empty message and an unknown code get no answer.
struct VpcdReply {
    std::optional<Bytes> answer;
    std::optional<VpcdClient::Event> event;
};
VpcdReply replyToVpcd(VirtualCard& card, ByteView message);

}  // namespace lumid::sim
