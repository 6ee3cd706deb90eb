/*
 * Runs a server command on a background thread and hands back its result through a future. A
 * caller picks a port, starts the server with it, waits until the kernel shows that port as
 * listening, lets a client connect and then collects the result. If the result is never collected,
 * the destructor makes the connection itself so that the thread can end.
 */
#include "TLSServer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace lumid::e2e {
namespace {

// A TCP socket; fd() is negative when none could be made.
class Socket {
public:
    Socket() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    ~Socket() {
        if (fd_ >= 0) close(fd_);
    }
    // A copy would close the same descriptor a second time.
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    int fd() const { return fd_; }

private:
    int fd_;
};

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Read from the kernel's socket table: probing the port by connecting would use up the server's
// only connection.
bool listeningOn(std::uint16_t port) {
    constexpr std::string_view listenState = "0A";
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the column names
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        // The local column is address and port in hexadecimal: "0100007F:1F90" gives port 8080.
        // Only the port is compared, not the address.
        const auto colon = local.find(':');
        if (colon != std::string::npos && state == listenState &&
            std::stoul(local.substr(colon + 1), nullptr, 16) == port) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::uint16_t freeLocalPort() {
    const Socket probe;
    // Port 0 lets the kernel choose; getsockname then overwrites the address with the chosen port.
    // The probe never listens and closes on return, so the server can bind the port.
    sockaddr_in address = loopback(0);
    socklen_t size = sizeof address;
    if (probe.fd() < 0 || bind(probe.fd(), reinterpret_cast<const sockaddr*>(&address), size) != 0 ||
        getsockname(probe.fd(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw std::runtime_error("no free port on 127.0.0.1");
    }
    return ntohs(address.sin_port);
}

// The lambda owns a copy of the command, since the thread may outlive the caller's vector.
TLSServer::TLSServer(const std::vector<std::string>& command, std::uint16_t port)
    : port_(port), run_(std::async(std::launch::async, [command] { return runProcess(command); })) {}

TLSServer::~TLSServer() {
    // finish() leaves the future without a state, so there is nothing left to end.
    if (!run_.valid()) return;
    {
        // Closed at once: the server's handshake fails and it ends.
        const Socket connection;
        const sockaddr_in address = loopback(port_);
        if (connection.fd() >= 0) {
            connect(connection.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
        }
    }
    // Has to come after the block above, whose end closes the connection; with the socket still
    // open the server could go on waiting for the handshake.
    run_.wait();
}

bool TLSServer::waitUntilListening(std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!listeningOn(port_)) {
        // Serves as the pause between polls and also notices a server that has ended early, for
        // instance over a bad option.
        if (run_.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready ||
            std::chrono::steady_clock::now() > deadline) {
            return false;
        }
    }
    return true;
}

ProcessResult TLSServer::finish() {
    // Can be called once only, because get() empties the future; it also rethrows what runProcess
    // threw.
    return run_.get();
}

}  // namespace lumid::e2e
