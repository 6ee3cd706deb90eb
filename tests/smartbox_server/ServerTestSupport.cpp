/*
 * Runs a SmartBoxServer inside the test process and plays the parties around it: the web page, the
 * card, and a program that occupies a port. Callbacks that may come in on other threads write into
 * StateLog, LogCapture and CardGate under a mutex, and tests read copies or wait on a condition
 * variable. PageClient drives its own io_context only while one of its calls waits, so the client
 * side needs no thread. Waits for a server answer are bounded by `patience`, so a stuck server
 * ends in a failure, not a hang.
 */
#include "ServerTestSupport.hpp"

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdio>
#include <stdexcept>

#include "lumid/smartbox/SmartBoxSession.hpp"

namespace lumid::smartbox {

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// that encloses SmartBoxServer, not in the test namespace.
void PrintTo(const SmartBoxServer::State& state, std::ostream* out) {
    switch (state.kind) {
        case SmartBoxServer::State::Kind::starting:
            *out << "starting";
            return;
        case SmartBoxServer::State::Kind::listening:
            *out << "listening(" << state.port << ")";
            return;
        case SmartBoxServer::State::Kind::unavailable:
            *out << "unavailable(\"" << state.reason << "\")";
            return;
    }
}

}  // namespace lumid::smartbox

namespace lumid::smartbox::test {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// The condition runs on the calling thread and is checked before the clock, so it is evaluated at
// least once.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::vector<std::uint16_t> freeLoopbackPorts(std::size_t count) {
    net::io_context io;
    // All held at once, so the system hands out different ports.
    std::vector<tcp::acceptor> acceptors;
    // The acceptors close when the function returns, which frees the ports for the caller; the
    // numbers are a snapshot, not a reservation.
    std::vector<std::uint16_t> ports;
    for (std::size_t i = 0; i < count; ++i) {
        // Port 0 lets the system choose. This constructor also binds and listens, so
        // local_endpoint() already gives the real number.
        acceptors.emplace_back(io, tcp::endpoint(net::ip::address_v4::loopback(), 0));
        ports.push_back(acceptors.back().local_endpoint().port());
    }
    return ports;
}

struct PortBlocker::Impl {
    net::io_context io;
    // Declared after `io`, so it is destroyed first; an acceptor must not outlive its io_context.
    tcp::acceptor acceptor{io};
};

PortBlocker::PortBlocker(std::uint16_t port) : impl_(std::make_unique<Impl>()) {
    const tcp::endpoint endpoint(net::ip::address_v4::loopback(), port);
    // These overloads throw, so a port that is already taken fails the test here. Opening step by
    // step also leaves the address-reuse option unset, which the acceptor's endpoint constructor
    // would turn on.
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
}

// Defined here because unique_ptr needs the complete Impl to delete it.
PortBlocker::~PortBlocker() = default;

bool acceptsConnections(const std::string& address, std::uint16_t port) {
    net::io_context io;
    tcp::socket socket(io);
    beast::error_code ec;
    // The error code covers the connection only. `address` must be a numeric IP address:
    // make_address resolves no names and throws on malformed text.
    socket.connect(tcp::endpoint(net::ip::make_address(address), port), ec);
    return !ec;
}

SmartBoxServer::OnState StateLog::recorder() {
    // The callback keeps a pointer to this log, so the log has to outlive whoever holds the
    // callback. State and thread id are added under one lock, so equal indexes in both lists
    // belong together.
    return [this](const State& state) {
        const std::lock_guard lock(mutex_);
        states_.push_back(state);
        threads_.push_back(std::this_thread::get_id());
        changed_.notify_all();
    };
}

bool StateLog::waitUntilSettled() {
    std::unique_lock lock(mutex_);
    // Looks at the newest state under the lock, so a state that settled before the call is not
    // missed.
    return changed_.wait_for(
        lock, patience, [this] { return !states_.empty() && states_.back().kind != State::Kind::starting; });
}

std::vector<State> StateLog::states() const {
    const std::lock_guard lock(mutex_);
    return states_;
}

std::vector<std::thread::id> StateLog::threads() const {
    const std::lock_guard lock(mutex_);
    return threads_;
}

// The sink is installed while the last member is initialised, so the mutex and the line list
// already exist when the first line arrives.
LogCapture::LogCapture()
    : previous_(logging::setLogSink(
          [this](logging::LogLevel level, std::string_view category, std::string_view message) {
              const std::lock_guard lock(mutex_);
              lines_.push_back({level, std::string(category), std::string(message)});
          })) {}

LogCapture::~LogCapture() {
    // Puts back the sink that was found at construction. Nested captures must therefore end in
    // reverse order.
    logging::setLogSink(previous_);
}

std::vector<LogCapture::Line> LogCapture::lines() const {
    const std::lock_guard lock(mutex_);
    return lines_;
}

// Waiting gives up the mutex, so other card operations can enter meanwhile. Two that overlap take
// `inside_` to 1 and then 2, leaving mostAtOnce_ at 2; two that follow one another leave it at 1.
// Once released, later calls pass straight through.
void CardGate::pass() {
    std::unique_lock lock(mutex_);
    ++entries_;
    mostAtOnce_ = std::max(mostAtOnce_, ++inside_);
    changed_.notify_all();
    if (!changed_.wait_for(lock, patience, [this] { return released_; })) timedOut_ = true;
    --inside_;
}

bool CardGate::waitUntilEntered() {
    std::unique_lock lock(mutex_);
    // Tests the running total, not `inside_`, so an operation that has already left still counts
    // as entered.
    return changed_.wait_for(lock, patience, [this] { return entries_ > 0; });
}

unsigned CardGate::entries() const {
    const std::lock_guard lock(mutex_);
    return entries_;
}

unsigned CardGate::mostAtOnce() const {
    const std::lock_guard lock(mutex_);
    return mostAtOnce_;
}

bool CardGate::timedOut() const {
    const std::lock_guard lock(mutex_);
    return timedOut_;
}

// There is no way back to a closed gate; a test that needs one again takes a new CardGate.
void CardGate::release() {
    const std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
}

std::vector<SmartBoxCertificate> FakeCard::certificates(std::string_view) {
    if (gate_) gate_->pass();
    return {{"MUP-0F01", "Test Holder Sign"}};
}

SmartBoxSignature FakeCard::sign(ByteView, std::string_view, std::string_view) {
    throw std::logic_error("the server tests never sign");
}

SmartBoxServer::MakeCard fakeCards(std::shared_ptr<CardGate> gate) {
    // Each call makes a new card, but all of them share one gate, so its counts span every card
    // the server asks for.
    return [gate] { return std::make_shared<FakeCard>(gate); };
}

// `states_` is declared before `server_`, so the recorder points at a finished log before the
// server can report anything.
TestServer::TestServer(std::vector<std::uint16_t> ports, SmartBoxServer::MakeCard makeCard)
    : server_(std::make_unique<SmartBoxServer>(std::move(makeCard), states_.recorder(),
                                               SmartBoxServer::Settings{allowedOrigin, std::move(ports)})) {
    server_->start();
}

std::uint16_t TestServer::waitUntilListening() {
    // Both a timeout and an `unavailable` state end up as 0; states() tells them apart.
    if (!states_.waitUntilSettled()) return 0;
    const State last = states_.states().back();
    return last.kind == State::Kind::listening ? last.port : 0;
}

struct PageClient::Impl {
    net::io_context io;
    websocket::stream<tcp::socket> ws{io};
    unsigned status = 0;
    std::optional<std::uint16_t> closeCode;
    bool pong = false;

    // Runs one operation to its end, giving up after `patience`: a server that never answers fails the
    // test instead of hanging it. Writes stay synchronous; the server always reads.
    template <class Start>
    beast::error_code await(Start start) {
        // Stays empty until the handler has run, which separates "no answer yet" from an answer
        // that carries an error.
        std::optional<beast::error_code> result;
        start([&result](beast::error_code ec, auto&&...) { result = ec; });
        // An io_context that ran out of work stays stopped; without the restart a second operation
        // would return at once without running.
        io.restart();
        io.run_for(patience);
        if (!result) {
            beast::error_code ignored;
            // Closing the socket cancels the pending operation. The following run() then lets its
            // handler finish while `result` and the caller's buffers, which it refers to, still
            // exist.
            ws.next_layer().close(ignored);
            io.run();
            throw std::runtime_error("the server did not answer in time");
        }
        return *result;
    }
};

PageClient::PageClient(std::uint16_t port, const std::vector<Header>& headers)
    : impl_(std::make_unique<Impl>()) {
    impl_->ws.next_layer().connect(tcp::endpoint(net::ip::address_v4::loopback(), port));
    // Must be set before the handshake, since it edits the request that the handshake sends.
    impl_->ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& request) {
        for (const auto& header : headers) request.insert(header.name, header.value);
    }));
    // Captures the Impl pointer, not `this`: Impl keeps its address when the PageClient is moved.
    // Beast calls this from within a read, so a pong is noticed only while one runs.
    impl_->ws.control_callback([impl = impl_.get()](websocket::frame_type kind, beast::string_view) {
        if (kind == websocket::frame_type::pong) impl->pong = true;
    });
    // Beast 1.74's synchronous handshake drops a refusal's response; the asynchronous one keeps it.
    websocket::response_type response;
    const auto ec = impl_->await([&](auto handler) {
        impl_->ws.async_handshake(response, "127.0.0.1:" + std::to_string(port), "/", std::move(handler));
    });
    // A declined upgrade still carries an HTTP response, from which the status is taken, such as
    // 403. Any other error leaves the status at 0.
    if (!ec) {
        impl_->status = 101;
    } else if (ec == websocket::error::upgrade_declined) {
        impl_->status = response.result_int();
    }
}

PageClient PageClient::withOrigin(std::uint16_t port, const std::string& origin) {
    return PageClient(port, {{"Origin", origin}});
}

PageClient::~PageClient() {
    // `impl_` is null after a move. Closing the TCP socket directly skips the closing handshake,
    // so destruction never waits for the server.
    if (impl_ && impl_->ws.is_open()) {
        beast::error_code ignored;
        impl_->ws.next_layer().close(ignored);
    }
}

PageClient::PageClient(PageClient&&) noexcept = default;
PageClient& PageClient::operator=(PageClient&&) noexcept = default;

unsigned PageClient::handshakeStatus() const {
    return impl_->status;
}

bool PageClient::closedAfterRefusal() {
    // One byte is enough: if any arrives, the read succeeds and the result is false. Only an
    // orderly end of the stream gives true; a reset connection does not.
    char byte = 0;
    const auto ec = impl_->await([&](auto handler) {
        impl_->ws.next_layer().async_read_some(net::buffer(&byte, 1), std::move(handler));
    });
    return ec == net::error::eof;
}

void PageClient::sendText(std::string_view text) {
    beast::error_code ignored;
    impl_->ws.text(true);
    impl_->ws.write(net::buffer(text.data(), text.size()), ignored);
}

void PageClient::sendBinary(std::string_view bytes) {
    beast::error_code ignored;
    impl_->ws.binary(true);
    impl_->ws.write(net::buffer(bytes.data(), bytes.size()), ignored);
}

void PageClient::ping() {
    beast::error_code ignored;
    impl_->ws.ping({}, ignored);
}

std::optional<std::string> PageClient::read() {
    beast::flat_buffer buffer;
    const auto ec = impl_->await([&](auto handler) { impl_->ws.async_read(buffer, std::move(handler)); });
    // Only a WebSocket close sets the code. A connection that just drops also returns none, but
    // leaves closeCode() empty.
    if (ec == websocket::error::closed) impl_->closeCode = impl_->ws.reason().code;
    if (ec) return std::nullopt;
    if (!impl_->ws.got_text()) throw std::runtime_error("the server sent a binary message");
    return beast::buffers_to_string(buffer.data());
}

std::optional<std::string> PageClient::request(std::string_view text) {
    sendText(text);
    return read();
}

std::optional<std::uint16_t> PageClient::closeCode() const {
    return impl_->closeCode;
}

bool PageClient::pongReceived() const {
    return impl_->pong;
}

// Waits for the server's close frame too, and throws if the handshake does not finish in time. It
// does not fill closeCode(), which only read() does.
void PageClient::close() {
    impl_->await(
        [&](auto handler) { impl_->ws.async_close(websocket::close_code::normal, std::move(handler)); });
}

std::string rawHandshakeAnswer(std::uint16_t port, const std::string& request) {
    net::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(net::ip::address_v4::loopback(), port));
    net::write(socket, net::buffer(request));
    std::string answer;
    std::optional<beast::error_code> result;
    net::async_read_until(socket, net::dynamic_buffer(answer), "\r\n\r\n",
                          [&result](beast::error_code ec, std::size_t) { result = ec; });
    io.run_for(patience);
    if (!result || *result) throw std::runtime_error("no whole handshake answer came");
    // The read may take in bytes beyond the empty line, so the text is cut. Adding 2 keeps the
    // line end of the last header: "A: b\r\n\r\n" becomes "A: b\r\n".
    return answer.substr(0, answer.find("\r\n\r\n") + 2);
}

std::string sessionID(unsigned n) {
    // 36 characters and the terminating null. For n = 1 the text is
    // 00000001-1234-4abc-8def-0123456789ab.
    char text[37];
    std::snprintf(text, sizeof text, "%08x-1234-4abc-8def-0123456789ab", n);
    return text;
}

std::string message(const std::string& operation, const nlohmann::json& input) {
    return nlohmann::json{{"operation", operation}, {"input", input}}.dump();
}

std::string getInfo(const std::string& sbSession) {
    return message("GET_INFO", {{"sbSession", sbSession}, {"host", "portal.example"}});
}

std::string paddedGetInfo(std::size_t size) {
    std::string text = getInfo(sessionID(1));
    // White space after a JSON value is legal, so the message stays valid. `size` must not be
    // below the message's own length, or resize would cut it.
    text.resize(size, ' ');
    return text;
}

nlohmann::json nestedArrays(std::size_t depth) {
    auto json = nlohmann::json::array();
    // Starts at 1 because the innermost array is there already: depth 1 gives [], depth 3 gives
    // [[[]]].
    for (std::size_t i = 1; i < depth; ++i) json = nlohmann::json::array({std::move(json)});
    return json;
}

std::string greeting() {
    // Built by the session's own function, so a comparison with it checks that the greeting
    // arrives, not how its text is formed.
    return SmartBoxSession::openEvent(operatingSystemVersion(), "x86_64");
}

}  // namespace lumid::smartbox::test
