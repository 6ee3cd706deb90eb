#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <vector>

#include "Process.hpp"

namespace lumid::e2e {

// A TCP port on 127.0.0.1 that nothing uses at the moment of asking.
std::uint16_t freeLocalPort();

// A TLS server program (openssl s_server) for one connection on 127.0.0.1, run on a thread of its
// own so that all it prints, standard error included, comes back when it ends.
class TLSServer {
public:
    // `command` must make the server end after one connection and bound its running time.
    TLSServer(const std::vector<std::string>& command, std::uint16_t port);
    // A server that never got its connection is given one, so that it ends now.
    ~TLSServer();
    TLSServer(const TLSServer&) = delete;
    TLSServer& operator=(const TLSServer&) = delete;

    // False when the server ended or did not listen in time.
    bool waitUntilListening(std::chrono::milliseconds timeout) const;
    // Waits for the server to end after its connection.
    ProcessResult finish();

private:
    std::uint16_t port_;
    std::future<ProcessResult> run_;
};

}  // namespace lumid::e2e
