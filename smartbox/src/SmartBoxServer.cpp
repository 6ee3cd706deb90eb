#include "lumid/smartbox/SmartBoxServer.hpp"

#include <algorithm>
#include <atomic>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <thread>

#include "lumid/smartbox/SmartBoxSession.hpp"

namespace lumid::smartbox {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

constexpr std::size_t maxMessageSize = 4'194'304;
constexpr auto restartDelay = std::chrono::seconds(2);
// A connection waiting on the card holds one thread; the others keep serving the rest.
constexpr std::size_t threadCount = 4;
// Bounds the opening and closing handshakes, so a silent client cannot hold a socket forever. An open
// connection has no idle limit: the page may wait long between requests.
constexpr auto handshakeTimeout = std::chrono::seconds(30);
constexpr std::string_view architecture = "x86_64";

// One line per event on stderr, which the desktop session hands to the journal. Never given a PIN or
// the text of a message.
void log(const std::string& line) {
    std::fprintf(stderr, "lumid[smartbox]: %s\n", line.c_str());
}

std::string lowerASCII(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::vector<std::uint16_t> parsePorts(std::string_view text) {
    std::vector<std::uint16_t> ports;
    std::size_t start = 0;
    while (true) {
        const auto comma = text.find(',', start);
        const auto item = trimmed(
            text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        unsigned value = 0;
        const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), value);
        if (item.empty() || error != std::errc{} || end != item.data() + item.size() || value == 0 ||
            value > 65535) {
            throw std::invalid_argument(
                "LUMID_SMARTBOX_PORTS: expected port numbers (1-65535) separated by commas");
        }
        ports.push_back(static_cast<std::uint16_t>(value));
        if (comma == std::string_view::npos) return ports;
        start = comma + 1;
    }
}

// scheme://host or scheme://host:port, compared in lower case like the pages' Origin headers.
std::string parseOrigin(std::string_view text) {
    const std::string origin = lowerASCII(text);
    const auto separator = origin.find("://");
    const bool schemeValid = separator != std::string::npos && separator > 0 && origin[0] >= 'a' &&
                             origin[0] <= 'z' &&
                             origin.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789+-.") >= separator;
    const std::string_view authority = schemeValid ? std::string_view(origin).substr(separator + 3) : "";
    const bool authorityValid =
        !authority.empty() && authority.front() != ':' &&
        std::all_of(authority.begin(), authority.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte > 0x20 && byte != 0x7F && c != '/' && c != '?' && c != '#' && c != '@';
        });
    if (!authorityValid) {
        throw std::invalid_argument("LUMID_SMARTBOX_ORIGIN: expected scheme://host, for example " +
                                    std::string(LUMID_SMARTBOX_DEFAULT_ORIGIN));
    }
    return origin;
}

std::string unavailableReason(const std::vector<std::uint16_t>& ports) {
    std::string reason = "Portovi ";
    for (std::size_t i = 0; i < ports.size(); ++i) {
        if (i > 0) reason += ", ";
        reason += std::to_string(ports[i]);
    }
    return reason + " su zauzeti.";
}

// Only the first Origin header decides; header names are matched without regard to case.
bool originAllowed(const http::request<http::empty_body>& request, const std::string& allowedOrigin) {
    const auto origin = request.find(http::field::origin);
    return origin != request.end() &&
           lowerASCII(std::string_view(origin->value().data(), origin->value().size())) == allowedOrigin;
}

// One accepted socket: the opening handshake with the origin check, the greeting, then the page's
// messages one at a time through its own session. Every handler runs on the socket's strand and holds
// the connection; the last one to finish releases it, which tells the server to forget it.
class Connection final : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket&& socket, std::shared_ptr<SmartBoxCard> card, std::string allowedOrigin,
               std::function<void()> onClose)
        : ws_(std::move(socket)),
          session_(std::move(card)),
          allowedOrigin_(std::move(allowedOrigin)),
          onClose_(std::move(onClose)) {}
    ~Connection() { onClose_(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void run() {
        net::dispatch(ws_.get_executor(),
                      beast::bind_front_handler(&Connection::doReadRequest, shared_from_this()));
    }

    // Drops the socket without a closing handshake: the server is going away.
    void close() {
        net::post(ws_.get_executor(),
                  [self = shared_from_this()] { beast::get_lowest_layer(self->ws_).close(); });
    }

private:
    void doReadRequest() {
        beast::get_lowest_layer(ws_).expires_after(handshakeTimeout);
        http::async_read(beast::get_lowest_layer(ws_), buffer_, request_,
                         beast::bind_front_handler(&Connection::onReadRequest, shared_from_this()));
    }

    void onReadRequest(beast::error_code ec, std::size_t) {
        if (ec) return;
        if (!originAllowed(request_, allowedOrigin_)) {
            doReject();
            return;
        }
        beast::get_lowest_layer(ws_).expires_never();
        ws_.set_option(
            websocket::stream_base::timeout{handshakeTimeout, websocket::stream_base::none(), false});
        // A larger message fails the read with message_too_big: Beast closes with 1009 and the message
        // never reaches the session.
        ws_.read_message_max(maxMessageSize);
        ws_.text(true);
        // Beast checks the rest of the upgrade request and answers 400 or 426 itself.
        ws_.async_accept(request_, beast::bind_front_handler(&Connection::onAccept, shared_from_this()));
    }

    void doReject() {
        rejection_ = {http::status::forbidden, request_.version()};
        rejection_.keep_alive(false);
        rejection_.prepare_payload();
        http::async_write(beast::get_lowest_layer(ws_), rejection_,
                          beast::bind_front_handler(&Connection::onRejected, shared_from_this()));
    }

    void onRejected(beast::error_code, std::size_t) {
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_send, ignored);
    }

    void onAccept(beast::error_code ec) {
        if (ec) return;
        // Bytes the client sent before it saw the handshake answer are not a message.
        buffer_.clear();
        try {
            doWrite(SmartBoxSession::openEvent(operatingSystemVersion(), architecture));
        } catch (...) {
            doFail();
        }
    }

    // Replies follow their requests and the next read starts only after a write, so one write at most
    // is ever in flight.
    void doWrite(std::string text) {
        outgoing_ = std::move(text);
        ws_.async_write(net::buffer(outgoing_),
                        beast::bind_front_handler(&Connection::onWrite, shared_from_this()));
    }

    void onWrite(beast::error_code ec, std::size_t) {
        if (ec) return;
        doRead();
    }

    void doRead() {
        ws_.async_read(buffer_, beast::bind_front_handler(&Connection::onRead, shared_from_this()));
    }

    // websocket::error::closed is the page's normal end. Beast itself fails the connection for a
    // message over the limit (1009) and for text that is not UTF-8 (1007, as RFC 6455 requires), so
    // neither reaches the session; other connections are not affected.
    void onRead(beast::error_code ec, std::size_t) {
        if (ec) return;
        if (!ws_.got_text()) {  // binary messages mean nothing here
            buffer_.clear();
            doRead();
            return;
        }
        std::optional<std::string> reply;
        try {
            // May block on the card; this strand is the connection's alone.
            const auto data = buffer_.cdata();
            reply = session_.handle(std::string_view(static_cast<const char*>(data.data()), data.size()));
        } catch (...) {
            doFail();
            return;
        }
        buffer_.clear();
        if (reply) {
            doWrite(std::move(*reply));
        } else {
            doRead();
        }
    }

    // Ends the connection after an unexpected error with a close frame the page can see.
    void doFail() {
        ws_.async_close(websocket::close_code::internal_error,
                        [self = shared_from_this()](beast::error_code) {});
    }

    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer buffer_;
    http::request<http::empty_body> request_;
    http::response<http::empty_body> rejection_;
    std::string outgoing_;
    SmartBoxSession session_;
    const std::string allowedOrigin_;
    const std::function<void()> onClose_;
};

}  // namespace

SmartBoxServer::Settings SmartBoxServer::Settings::fromEnvironment() {
    Settings settings{LUMID_SMARTBOX_DEFAULT_ORIGIN, {17165, 20806, 65097}};
    // An empty variable counts as unset.
    if (const char* origin = std::getenv("LUMID_SMARTBOX_ORIGIN"); origin && *origin) {
        settings.allowedOrigin = parseOrigin(origin);
    }
    if (const char* ports = std::getenv("LUMID_SMARTBOX_PORTS"); ports && *ports) {
        settings.ports = parsePorts(ports);
    }
    return settings;
}

// Handlers capture `this`: the destructor joins the threads only after every handler has run, so none
// outlives the server.
class SmartBoxServer::Impl final {
public:
    Impl(MakeCard makeCard, OnState onState, Settings settings)
        : makeCard_(std::move(makeCard)), onState_(std::move(onState)), settings_(std::move(settings)) {
        threads_.reserve(threadCount);
        for (std::size_t i = 0; i < threadCount; ++i) threads_.emplace_back([this] { runThread(); });
    }

    ~Impl() {
        net::post(strand_, [this] { stop(); });
        work_.reset();
        for (auto& thread : threads_) thread.join();
    }

    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    void start() {
        if (started_.exchange(true)) return;
        net::post(strand_, [this] { listen(0); });
    }

    std::size_t connectionCount() const { return connectionCount_.load(); }

private:
    // A handler that throws must not end the thread, and with it the program.
    void runThread() {
        while (true) {
            try {
                ioc_.run();
                return;
            } catch (...) {
                log("handler failed");
            }
        }
    }

    void report(const State& state) {
        try {
            onState_(state);
        } catch (...) {
            log("state report failed");
        }
    }

    // Tries the port at `index` and, when it cannot be used, the following ones at once.
    void listen(std::size_t index) {
        if (stopped_) return;
        if (index >= settings_.ports.size()) {
            report(State::unavailable(unavailableReason(settings_.ports)));
            return;
        }
        const std::uint16_t port = settings_.ports[index];
        report(State::starting());
        const tcp::endpoint endpoint(net::ip::address_v4::loopback(), port);
        tcp::acceptor acceptor(strand_);
        beast::error_code ec;
        acceptor.open(endpoint.protocol(), ec);
        // Lets a restarted app bind while old connections are in TIME_WAIT; Linux still refuses a port
        // that another socket listens on.
        if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
        if (!ec) acceptor.bind(endpoint, ec);
        if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
        if (ec) {
            log("listener " + std::to_string(port) + ": " + ec.message());
            listen(index + 1);
            return;
        }
        acceptor_.emplace(std::move(acceptor));
        port_ = port;
        log("SmartBox sluša na " + std::to_string(port));
        report(State::listening(port));
        doAccept();
    }

    void doAccept() {
        acceptor_->async_accept(net::make_strand(ioc_), beast::bind_front_handler(&Impl::onAccept, this));
    }

    void onAccept(beast::error_code ec, tcp::socket socket) {
        if (stopped_ || ec == net::error::operation_aborted) return;
        if (ec) {
            // The listener had been serving (for example, no descriptors are left): replace it after a
            // pause, from the first port again.
            log("listener " + std::to_string(port_) + ": " + ec.message());
            acceptor_.reset();
            restartTimer_.expires_after(restartDelay);
            restartTimer_.async_wait([this](beast::error_code waitError) {
                if (!waitError) listen(0);
            });
            return;
        }
        const std::uint64_t id = nextConnectionID_++;
        try {
            const auto connection =
                std::make_shared<Connection>(std::move(socket), makeCard_(), settings_.allowedOrigin,
                                             [this, id] { net::post(strand_, [this, id] { forget(id); }); });
            connections_.emplace(id, connection);
            connectionCount_ = connections_.size();
            connection->run();
        } catch (...) {
            log("connection dropped: no card access");
        }
        doAccept();
    }

    void forget(std::uint64_t id) {
        connections_.erase(id);
        connectionCount_ = connections_.size();
    }

    void stop() {
        stopped_ = true;
        restartTimer_.cancel();
        acceptor_.reset();
        for (const auto& [id, weak] : connections_) {
            if (const auto connection = weak.lock()) connection->close();
        }
    }

    const MakeCard makeCard_;
    const OnState onState_;
    const Settings settings_;
    // Declared before every I/O object, so it is destroyed after them.
    net::io_context ioc_;
    net::strand<net::io_context::executor_type> strand_{net::make_strand(ioc_)};
    net::executor_work_guard<net::io_context::executor_type> work_{net::make_work_guard(ioc_)};
    // Everything below is used on `strand_` only, apart from the atomics.
    net::steady_timer restartTimer_{strand_};
    std::optional<tcp::acceptor> acceptor_;
    std::uint16_t port_ = 0;
    std::map<std::uint64_t, std::weak_ptr<Connection>> connections_;
    std::uint64_t nextConnectionID_ = 0;
    bool stopped_ = false;
    std::atomic<std::size_t> connectionCount_{0};
    std::atomic<bool> started_{false};
    std::vector<std::thread> threads_;
};

SmartBoxServer::SmartBoxServer(MakeCard makeCard, OnState onState, Settings settings)
    : impl_(std::make_shared<Impl>(std::move(makeCard), std::move(onState), std::move(settings))) {}

SmartBoxServer::~SmartBoxServer() = default;

void SmartBoxServer::start() {
    impl_->start();
}

std::size_t SmartBoxServer::connectionCount() const {
    return impl_->connectionCount();
}

}  // namespace lumid::smartbox
