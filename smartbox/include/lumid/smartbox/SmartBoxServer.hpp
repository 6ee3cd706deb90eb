#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lumid/smartbox/SmartBoxCard.hpp"

namespace lumid::smartbox {

// The portal's local signer on the loopback interface: a WebSocket server on the first free port of
// the configured list that accepts only the portal's origin and gives every connection its own session.
class SmartBoxServer {
public:
    struct State {
        enum class Kind { starting, listening, unavailable };
        Kind kind = Kind::starting;
        std::uint16_t port = 0;  // listening
        std::string reason;      // unavailable: shown to the user

        static State starting() { return {}; }
        static State listening(std::uint16_t port) { return {Kind::listening, port, {}}; }
        static State unavailable(std::string reason) { return {Kind::unavailable, 0, std::move(reason)}; }
        bool operator==(const State&) const = default;
    };

    struct Settings {
        std::string allowedOrigin;         // scheme://host, lower case
        std::vector<std::uint16_t> ports;  // tried in this order
        // Open connections at most. A page opens one or two; the cap keeps a page that opens
        // connections without end from using up the process's descriptors, well below the usual
        // limit of 1,024. At the cap the oldest connection still in its opening handshake makes room
        // for a new one, or else the oldest idle one.
        std::size_t maxConnections = 256;
        // How long a connection may take from being accepted to being greeted. A page does it in
        // milliseconds; a program that connects and stays silent holds a place only this long.
        std::chrono::milliseconds openingTimeout = std::chrono::seconds(5);
        // When every port is taken, the search starts again after this pause, doubled after each
        // round that finds none free, up to the longest pause.
        std::chrono::milliseconds portRetryPause = std::chrono::seconds(2);
        std::chrono::milliseconds longestPortRetryPause = std::chrono::minutes(1);

        // The built-in defaults, overridden by LUMID_SMARTBOX_ORIGIN and LUMID_SMARTBOX_PORTS
        // (comma-separated) when set. Throws std::invalid_argument for a malformed override.
        static Settings fromEnvironment();
    };

    using MakeCard = std::function<std::shared_ptr<SmartBoxCard>()>;
    using OnState = std::function<void(const State&)>;

    // Opens nothing yet. `makeCard` is called once per accepted connection; `onState` gets every state
    // on the server's own thread.
    SmartBoxServer(MakeCard makeCard, OnState onState, Settings settings = Settings::fromEnvironment());
    ~SmartBoxServer();
    SmartBoxServer(const SmartBoxServer&) = delete;
    SmartBoxServer& operator=(const SmartBoxServer&) = delete;

    // Starts the port search. While every port is taken the server stays unavailable and searches
    // again quietly after each pause; it reports again only once it listens.
    void start();

    // Live connections, for tests and the log.
    std::size_t connectionCount() const;

private:
    class Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace lumid::smartbox
