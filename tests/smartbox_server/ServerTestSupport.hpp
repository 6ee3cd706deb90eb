#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lumid/base/Log.hpp"
#include "lumid/smartbox/SmartBoxCard.hpp"
#include "lumid/smartbox/SmartBoxServer.hpp"

namespace lumid::smartbox {
// Readable states in assertion messages.
void PrintTo(const SmartBoxServer::State& state, std::ostream* out);
}  // namespace lumid::smartbox

namespace lumid::smartbox::test {

using State = SmartBoxServer::State;

// The origin the test servers accept.
inline const std::string allowedOrigin = "https://portal.example";

// How long anything asynchronous may take before a test gives up; never a measure of speed.
constexpr auto patience = std::chrono::seconds(30);

// Polls `condition` until it holds or `patience` has passed; returns its last value.
bool eventually(const std::function<bool()>& condition);

// Loopback ports that nothing listens on at the moment of the call, all different.
std::vector<std::uint16_t> freeLoopbackPorts(std::size_t count);

// Another program listening on a loopback port.
class PortBlocker {
public:
    explicit PortBlocker(std::uint16_t port);
    ~PortBlocker();
    PortBlocker(const PortBlocker&) = delete;
    PortBlocker& operator=(const PortBlocker&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Whether a TCP connection to address:port is accepted.
bool acceptsConnections(const std::string& address, std::uint16_t port);

// Every state a server reports, with the thread it was reported on.
class StateLog {
public:
    SmartBoxServer::OnState recorder();
    // Waits until a state other than `starting` arrives; false when none came.
    bool waitUntilSettled();
    std::vector<State> states() const;
    std::vector<std::thread::id> threads() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<State> states_;
    std::vector<std::thread::id> threads_;
};

// Every line the project's log facility receives while this lives, in place of syslog.
class LogCapture {
public:
    struct Line {
        logging::LogLevel level;
        std::string category;
        std::string message;
    };

    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Line> lines() const;

private:
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
    logging::LogSink previous_;
};

// Lets a test hold GET_CERTIFICATES inside the card, as a slow card would.
class CardGate {
public:
    // Called by the card: announces that it is inside and waits for `release`, or for `patience`
    // to pass, so a server that cannot serve anyone else meanwhile fails the test instead of hanging it.
    void pass();
    bool waitUntilEntered();
    void release();
    bool timedOut() const;
    // How many card operations came in, and the most that were inside at the same time.
    unsigned entries() const;
    unsigned mostAtOnce() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    unsigned entries_ = 0;
    unsigned inside_ = 0;
    unsigned mostAtOnce_ = 0;
    bool released_ = false;
    bool timedOut_ = false;
};

// A card with one signing certificate in "Virtual Reader"; it accepts any PIN.
class FakeCard final : public SmartBoxCard {
public:
    explicit FakeCard(std::shared_ptr<CardGate> gate = nullptr) : gate_(std::move(gate)) {}
    std::optional<std::string> readerName() override { return "Virtual Reader"; }
    std::vector<SmartBoxCertificate> certificates(std::string_view pin) override;
    SmartBoxSignature sign(ByteView message, std::string_view alias, std::string_view pin) override;

private:
    std::shared_ptr<CardGate> gate_;
};

SmartBoxServer::MakeCard fakeCards(std::shared_ptr<CardGate> gate = nullptr);

// A started server on the given loopback ports that accepts `allowedOrigin`.
class TestServer {
public:
    explicit TestServer(std::vector<std::uint16_t> ports, SmartBoxServer::MakeCard makeCard = fakeCards());
    // The port it listens on once the search settled; 0 when it did not get to listen.
    std::uint16_t waitUntilListening();
    std::size_t connectionCount() const { return server_->connectionCount(); }
    const StateLog& states() const { return states_; }
    // Destroys the server, whatever its connections are doing.
    void destroy() { server_.reset(); }

private:
    StateLog states_;  // outlives the server, which reports into it
    std::unique_ptr<SmartBoxServer> server_;
};

// The page's side of one WebSocket connection to 127.0.0.1: a synchronous Beast client. Waiting for the
// server throws after `patience`.
class PageClient {
public:
    struct Header {
        std::string name;
        std::string value;
    };

    // Connects and sends the opening handshake with `headers` added; a refusal does not throw.
    PageClient(std::uint16_t port, const std::vector<Header>& headers);
    static PageClient withOrigin(std::uint16_t port, const std::string& origin = allowedOrigin);
    ~PageClient();
    PageClient(PageClient&&) noexcept;
    PageClient& operator=(PageClient&&) noexcept;

    // 101 when the server upgraded, the refusal's status otherwise, 0 when no answer came.
    unsigned handshakeStatus() const;
    // After a refused handshake: whether the server then closes the connection, sending nothing more.
    bool closedAfterRefusal();

    // Send errors show in the following read.
    void sendText(std::string_view text);
    void sendBinary(std::string_view bytes);
    void ping();
    // The next text message; none when the connection ended.
    std::optional<std::string> read();
    std::optional<std::string> request(std::string_view text);
    // The code of the server's close frame, once the connection ended with one.
    std::optional<std::uint16_t> closeCode() const;
    bool pongReceived() const;
    // Closing handshake with code 1000. Destruction only drops the connection.
    void close();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Sends `request` as it stands on a new connection to 127.0.0.1 and gives the answer's status line and
// header lines, up to the empty line that ends them. Throws when nothing whole comes in `patience`.
std::string rawHandshakeAnswer(std::uint16_t port, const std::string& request);

// The largest message the server takes.
constexpr std::size_t maxMessageSize = 4'194'304;

// A session identifier in the standard UUID form, different for every n.
std::string sessionID(unsigned n);
std::string message(const std::string& operation, const nlohmann::json& input);
std::string getInfo(const std::string& sbSession);
// GET_INFO for sessionID(1) padded with white space to exactly `size` bytes.
std::string paddedGetInfo(std::size_t size);
// `depth` arrays, each inside the one before.
nlohmann::json nestedArrays(std::size_t depth);
// The ON_OPEN_EVENT greeting of this system.
std::string greeting();
// The answer to GET_INFO with a new session.
inline const std::string newSessionReply = R"({"operation":"GET_INFO","status":0,"payload":{}})";

}  // namespace lumid::smartbox::test
