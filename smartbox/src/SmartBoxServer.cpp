#include "lumid/smartbox/SmartBoxServer.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cerrno>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <thread>

#include "ASCII.hpp"
#include "lumid/base/Log.hpp"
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
// Out of descriptors, the listener stays and accepting is tried again after this pause, so that a
// descriptor freed meanwhile serves the page waiting in the backlog.
constexpr auto acceptRetryDelay = std::chrono::milliseconds(100);
// Network work only: card work has a thread of its own, so no connection waits on the card here.
constexpr std::size_t threadCount = 2;
// Bounds the closing handshake, so a silent client cannot hold a socket forever; the opening one has
// the settings' shorter time. An open connection has no idle limit: the page may wait long between
// requests.
constexpr auto handshakeTimeout = std::chrono::seconds(30);
constexpr std::string_view architecture = "x86_64";

// Never given a PIN or the text of a message.
void log(logging::LogLevel level, const std::string& message) {
    logging::log(level, "smartbox", message);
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

// The socket under a connection's WebSocket stream. Beast's handshake answer always names Beast in a
// Server header, and ours carries no header beyond the protocol's own: while the handshake runs, what
// Beast writes is held here instead of being sent, so the connection can send it without that header.
class HandshakeStream final {
public:
    using executor_type = beast::tcp_stream::executor_type;
    using next_layer_type = beast::tcp_stream;

    explicit HandshakeStream(tcp::socket&& socket) : stream_(std::move(socket)) {}

    executor_type get_executor() noexcept { return stream_.get_executor(); }
    next_layer_type& next_layer() noexcept { return stream_; }
    const next_layer_type& next_layer() const noexcept { return stream_; }

    // Writes are held from here until `takeHeld`, which gives them and sends later writes again.
    void holdWrites() { held_.emplace(); }
    std::string takeHeld() { return std::exchange(held_, std::nullopt).value_or(std::string{}); }

    template <class MutableBuffers, class Handler>
    void async_read_some(const MutableBuffers& buffers, Handler&& handler) {
        stream_.async_read_some(buffers, std::forward<Handler>(handler));
    }

    template <class ConstBuffers, class Handler>
    void async_write_some(const ConstBuffers& buffers, Handler&& handler) {
        if (!held_) {
            stream_.async_write_some(buffers, std::forward<Handler>(handler));
            return;
        }
        const std::size_t size = net::buffer_size(buffers);
        const std::size_t start = held_->size();
        held_->resize(start + size);
        net::buffer_copy(net::buffer(held_->data() + start, size), buffers);
        net::post(stream_.get_executor(),
                  beast::bind_front_handler(std::forward<Handler>(handler), beast::error_code{}, size));
    }

private:
    beast::tcp_stream stream_;
    std::optional<std::string> held_;
};

// The WebSocket stream's closing teardown is the socket's own.
template <class Handler>
void async_teardown(beast::role_type role, HandshakeStream& stream, Handler&& handler) {
    using beast::websocket::async_teardown;
    async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

using HandshakeAnswer = http::response<http::string_body>;

// A handshake answer as Beast wrote it, without its Server header; none when the text is not one
// whole response.
std::optional<HandshakeAnswer> withoutServerHeader(const std::string& written) {
    http::response_parser<http::string_body> parser;
    parser.eager(true);
    net::const_buffer rest = net::buffer(written);
    while (!parser.is_done()) {
        beast::error_code ec;
        const std::size_t used = parser.put(rest, ec);
        if (ec || used == 0) return std::nullopt;
        rest += used;
    }
    HandshakeAnswer answer = parser.release();
    answer.erase(http::field::server);
    return answer;
}

using CardExecutor = net::thread_pool::executor_type;

// One accepted socket: the opening handshake with the origin check, the greeting, then the page's
// messages one at a time through its own session. Every network handler runs on the socket's strand
// and holds the connection; card work runs on the card's thread and hands its answer back to the
// strand. The last handler to finish releases the connection, which tells the server to forget it.
class Connection final : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket&& socket, std::shared_ptr<SmartBoxCard> card, std::string allowedOrigin,
               std::chrono::milliseconds openingTimeout, CardExecutor cardWork, std::function<void()> onClose)
        : ws_(std::move(socket)),
          session_(std::move(card)),
          allowedOrigin_(std::move(allowedOrigin)),
          openingTimeout_(openingTimeout),
          cardWork_(std::move(cardWork)),
          onClose_(std::move(onClose)) {}
    ~Connection() { onClose_(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void run() {
        net::dispatch(ws_.get_executor(),
                      beast::bind_front_handler(&Connection::doReadRequest, shared_from_this()));
    }

    // Whether the connection may be closed to make room: the page has been greeted, no message of it is
    // being answered, and its session is empty. True only once per idle period: the caller that gets it
    // closes the connection.
    bool claimIfIdle() { return idle_.exchange(false); }

    // Whether the connection may be closed to make room because its page has not been greeted yet.
    // True at most once, and never after the greeting: the caller that gets it closes the connection.
    bool claimIfOpening() {
        auto phase = Phase::opening;
        return phase_.compare_exchange_strong(phase, Phase::claimed);
    }

    // Drops the socket without a closing handshake: the server is going away, or needs the descriptor
    // now rather than after the page's close frame.
    void close() {
        net::post(ws_.get_executor(),
                  [self = shared_from_this()] { beast::get_lowest_layer(self->ws_).close(); });
    }

private:
    beast::tcp_stream& socket() { return beast::get_lowest_layer(ws_); }

    void doReadRequest() {
        // One time limit for the whole request, however slowly its bytes come.
        socket().expires_after(openingTimeout_);
        http::async_read(socket(), buffer_, request_,
                         beast::bind_front_handler(&Connection::onReadRequest, shared_from_this()));
    }

    void onReadRequest(beast::error_code ec, std::size_t) {
        if (ec) return;
        if (!originAllowed(request_, allowedOrigin_)) {
            doReject();
            return;
        }
        socket().expires_never();
        ws_.set_option(
            websocket::stream_base::timeout{handshakeTimeout, websocket::stream_base::none(), false});
        // A larger message fails the read with message_too_big: Beast closes with 1009 and the message
        // never reaches the session.
        ws_.read_message_max(maxMessageSize);
        ws_.text(true);
        // Beast checks the rest of the upgrade request and answers 400 or 426 itself; its answer is
        // held and sent by onAccept.
        ws_.next_layer().holdWrites();
        ws_.async_accept(request_, beast::bind_front_handler(&Connection::onAccept, shared_from_this()));
    }

    void doReject() {
        answer_ = {http::status::forbidden, request_.version()};
        answer_.keep_alive(false);
        answer_.prepare_payload();
        doSendAnswer(websocket::error::upgrade_declined);
    }

    void onAccept(beast::error_code ec) {
        auto answer = withoutServerHeader(ws_.next_layer().takeHeld());
        if (!answer) {
            socket().close();
            return;
        }
        answer_ = std::move(*answer);
        doSendAnswer(ec);
    }

    // `refusal` is set when the handshake does not go on after the answer.
    void doSendAnswer(beast::error_code refusal) {
        socket().expires_after(openingTimeout_);
        http::async_write(socket(), answer_,
                          beast::bind_front_handler(&Connection::onAnswerSent, shared_from_this(), refusal));
    }

    void onAnswerSent(beast::error_code refusal, beast::error_code ec, std::size_t) {
        if (refusal || ec) {
            beast::error_code ignored;
            socket().socket().shutdown(tcp::socket::shutdown_send, ignored);
            return;
        }
        // Claimed to make room meanwhile: the close is on its way.
        auto phase = Phase::opening;
        if (!phase_.compare_exchange_strong(phase, Phase::greeted)) return;
        socket().expires_never();
        // Bytes the client sent before it saw the handshake answer are not a message.
        releaseBuffer();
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
        // A signed document can be megabytes long; an open connection keeps none of it.
        outgoing_.clear();
        outgoing_.shrink_to_fit();
        if (ec) return;
        doRead();
    }

    void doRead() {
        idle_ = session_.empty();
        ws_.async_read(buffer_, beast::bind_front_handler(&Connection::onRead, shared_from_this()));
    }

    // A message may be 4 MiB; the buffer that held it goes back, or every connection that once got a
    // large message would keep that much for as long as it stays open.
    void releaseBuffer() {
        buffer_.clear();
        buffer_.shrink_to_fit();
    }

    // websocket::error::closed is the page's normal end. Beast itself fails the connection for a
    // message over the limit (1009) and for text that is not UTF-8 (1007, as RFC 6455 requires), so
    // neither reaches the session; other connections are not affected.
    void onRead(beast::error_code ec, std::size_t) {
        idle_ = false;
        if (ec) return;
        if (!ws_.got_text()) {  // binary messages mean nothing here
            releaseBuffer();
            doRead();
            return;
        }
        const auto data = buffer_.cdata();
        auto request = session_.read(std::string_view(static_cast<const char*>(data.data()), data.size()));
        releaseBuffer();
        if (request.needsCard()) {
            doCardWork(std::move(request));
        } else {
            answer(request.run());
        }
    }

    // The card serves one operation at a time on its own thread, so a page waiting on it holds no
    // network thread. Nothing more is read from this page until the answer is back on its strand,
    // which keeps its messages in order.
    void doCardWork(SmartBoxSession::Request request) {
        net::post(cardWork_, [self = shared_from_this(), request = std::move(request)]() mutable {
            try {
                auto reply = request.run();
                net::post(self->ws_.get_executor(),
                          [self, reply = std::move(reply)]() mutable { self->answer(std::move(reply)); });
            } catch (...) {
                // Only memory can run out here; the page's connection then ends with the server.
                log(logging::LogLevel::error, "card answer lost");
            }
        });
    }

    void answer(std::optional<std::string> reply) {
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

    websocket::stream<HandshakeStream> ws_;
    beast::flat_buffer buffer_;
    http::request<http::empty_body> request_;
    HandshakeAnswer answer_;
    std::string outgoing_;
    SmartBoxSession session_;
    const std::string allowedOrigin_;
    const std::chrono::milliseconds openingTimeout_;
    const CardExecutor cardWork_;
    const std::function<void()> onClose_;
    // Set on the strand, taken by the server's strand.
    std::atomic<bool> idle_{false};
    enum class Phase { opening, greeted, claimed };
    std::atomic<Phase> phase_{Phase::opening};
};

// Descriptors or kernel memory ran out: the listener itself is fine.
bool outOfResources(const beast::error_code& ec) {
    return ec == net::error::no_descriptors || ec == std::errc::too_many_files_open_in_system ||
           ec == net::error::no_buffer_space || ec == net::error::no_memory;
}

}  // namespace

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
        // Card work that has not begun is dropped, before any connection closes; an operation the card
        // is busy with runs to its end, as a card command cannot be taken back halfway. Its answer
        // finds the connection closed.
        cardThread_.stop();
        net::post(strand_, [this] { stop(); });
        cardThread_.join();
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
                log(logging::LogLevel::error, "handler failed");
            }
        }
    }

    void report(const State& state) {
        try {
            onState_(state);
        } catch (...) {
            log(logging::LogLevel::error, "state report failed");
        }
    }

    // Tries the port at `index` and, when it cannot be used, the following ones at once. A search
    // that repeats one which found every port taken reports only its success.
    void listen(std::size_t index) {
        if (stopped_) return;
        if (index >= settings_.ports.size()) {
            if (!retrying_) report(State::unavailable(unavailableReason(settings_.ports)));
            retryLater();
            return;
        }
        const std::uint16_t port = settings_.ports[index];
        if (!retrying_) report(State::starting());
        beast::error_code ec;
        tcp::acceptor acceptor = openListener(port, ec);
        if (ec) {
            if (!retrying_) {
                log(logging::LogLevel::error, "listener " + std::to_string(port) + ": " + ec.message());
            }
            listen(index + 1);
            return;
        }
        acceptor_.emplace(std::move(acceptor));
        port_ = port;
        retrying_ = false;
        retryPause_ = settings_.portRetryPause;
        log(logging::LogLevel::info, "SmartBox sluša na " + std::to_string(port));
        report(State::listening(port));
        doAccept();
    }

    // Another program may free a port at any time: the search runs again after a pause that grows
    // while none is free, so a long wait costs next to nothing.
    void retryLater() {
        retrying_ = true;
        restartTimer_.expires_after(retryPause_);
        retryPause_ = std::min(retryPause_ * 2, settings_.longestPortRetryPause);
        restartTimer_.async_wait([this](beast::error_code waitError) {
            if (!waitError) listen(0);
        });
    }

    // A listener on the loopback address whose descriptor no program this one starts inherits: a
    // child that outlived the app would keep the port, and a restarted app would land on another.
    tcp::acceptor openListener(std::uint16_t port, beast::error_code& ec) {
        const tcp::endpoint endpoint(net::ip::address_v4::loopback(), port);
        tcp::acceptor acceptor(strand_);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
        if (fd < 0) {
            ec.assign(errno, boost::system::system_category());
            return acceptor;
        }
        acceptor.assign(endpoint.protocol(), fd, ec);
        if (ec) {
            ::close(fd);
            return acceptor;
        }
        // Lets a restarted app bind while old connections are in TIME_WAIT; Linux still refuses a port
        // that another socket listens on.
        acceptor.set_option(net::socket_base::reuse_address(true), ec);
        if (!ec) acceptor.bind(endpoint, ec);
        if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
        if (!ec) acceptor.native_non_blocking(true, ec);
        return acceptor;
    }

    // Accepting by hand, as Asio's own accept leaves the new descriptor inheritable until it could be
    // marked, and a child started on another thread meanwhile would keep the page's connection.
    void doAccept() {
        acceptor_->async_wait(tcp::acceptor::wait_read, [this](beast::error_code ec) {
            if (stopped_ || ec == net::error::operation_aborted) return;
            if (ec) {
                onAccept(ec, tcp::socket(ioc_));
                return;
            }
            const int fd =
                ::accept4(acceptor_->native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                const int error = errno;
                // Nothing waiting after all, or the page gave up before it was accepted.
                if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED ||
                    error == EPROTO) {
                    doAccept();
                    return;
                }
                onAccept(beast::error_code(error, boost::system::system_category()), tcp::socket(ioc_));
                return;
            }
            tcp::socket socket(net::make_strand(ioc_));
            beast::error_code assignError;
            socket.assign(tcp::v4(), fd, assignError);
            if (assignError) ::close(fd);
            onAccept(assignError, std::move(socket));
        });
    }

    void onAccept(beast::error_code ec, tcp::socket socket) {
        if (stopped_ || ec == net::error::operation_aborted) return;
        if (outOfResources(ec)) {
            onOutOfResources(ec);
            return;
        }
        if (ec) {
            // The listener had been serving and broke: replace it after a pause, from the first port
            // again.
            log(logging::LogLevel::error, "listener " + std::to_string(port_) + ": " + ec.message());
            acceptor_.reset();
            restartTimer_.expires_after(restartDelay);
            restartTimer_.async_wait([this](beast::error_code waitError) {
                if (!waitError) listen(0);
            });
            return;
        }
        if (outOfResources_) {
            outOfResources_ = false;
            log(logging::LogLevel::notice, "listener " + std::to_string(port_) + ": accepting again");
        }
        if (openConnections() >= settings_.maxConnections &&
            !makeRoom("connection limit of " + std::to_string(settings_.maxConnections) + " reached")) {
            // Closing any other would cost a page its session or a message: the newcomer is turned away.
            log(logging::LogLevel::error, "connection refused: limit of " +
                                              std::to_string(settings_.maxConnections) +
                                              " reached and no connection is idle");
            beast::error_code ignored;
            socket.close(ignored);
            doAccept();
            return;
        }
        const std::uint64_t id = nextConnectionID_++;
        try {
            const auto connection = std::make_shared<Connection>(
                std::move(socket), makeCard_(), settings_.allowedOrigin, settings_.openingTimeout,
                cardThread_.get_executor(), [this, id] { net::post(strand_, [this, id] { forget(id); }); });
            connections_.emplace(id, Entry{connection});
            connectionCount_ = connections_.size();
            connection->run();
        } catch (...) {
            log(logging::LogLevel::error, "connection dropped: no card access");
        }
        doAccept();
    }

    // No descriptor for the page waiting in the backlog: make room when no connection is already on
    // its way out, and try again shortly. Logged once until accepting works again.
    void onOutOfResources(const beast::error_code& ec) {
        if (!outOfResources_) {
            outOfResources_ = true;
            log(logging::LogLevel::error, "listener " + std::to_string(port_) + ": " + ec.message());
        }
        if (leaving_ == 0) makeRoom(ec.message());
        retryTimer_.expires_after(acceptRetryDelay);
        retryTimer_.async_wait([this](beast::error_code waitError) {
            if (!waitError && !stopped_) doAccept();
        });
    }

    // Connections that are not on their way out.
    std::size_t openConnections() const { return connections_.size() - leaving_; }

    // Closes the oldest connection whose page has not been greeted yet, so that connections which
    // never finish their handshake cannot keep new pages out; when every page was greeted, the oldest
    // idle one. False when there is neither.
    bool makeRoom(const std::string& reason) {
        return closeOldest("unfinished", reason, &Connection::claimIfOpening) ||
               closeOldest("idle", reason, &Connection::claimIfIdle);
    }

    bool closeOldest(const std::string& kind, const std::string& reason, bool (Connection::*claim)()) {
        for (auto& [id, entry] : connections_) {
            const auto connection = entry.connection.lock();
            if (entry.leaving || !connection || !((*connection).*claim)()) continue;
            entry.leaving = true;
            ++leaving_;
            log(logging::LogLevel::notice,
                "closing " + kind + " connection " + std::to_string(id) + ": " + reason);
            connection->close();
            return true;
        }
        return false;
    }

    void forget(std::uint64_t id) {
        const auto entry = connections_.find(id);
        if (entry == connections_.end()) return;
        if (entry->second.leaving) --leaving_;
        connections_.erase(entry);
        connectionCount_ = connections_.size();
    }

    void stop() {
        stopped_ = true;
        restartTimer_.cancel();
        retryTimer_.cancel();
        acceptor_.reset();
        for (const auto& [id, entry] : connections_) {
            if (const auto connection = entry.connection.lock()) connection->close();
        }
    }

    const MakeCard makeCard_;
    const OnState onState_;
    const Settings settings_;
    // Declared before every I/O object, so it is destroyed after them.
    net::io_context ioc_;
    net::strand<net::io_context::executor_type> strand_{net::make_strand(ioc_)};
    net::executor_work_guard<net::io_context::executor_type> work_{net::make_work_guard(ioc_)};
    // The card's one thread: operations of all connections, one after the other. Destroyed before
    // `ioc_`, so connections whose card work it drops can still tell the server.
    net::thread_pool cardThread_{1};
    // Everything below is used on `strand_` only, apart from the atomics.
    net::steady_timer restartTimer_{strand_};
    net::steady_timer retryTimer_{strand_};
    std::optional<tcp::acceptor> acceptor_;
    std::uint16_t port_ = 0;
    // Every port was taken at the last search; the next one waits `retryPause_`.
    bool retrying_ = false;
    std::chrono::milliseconds retryPause_ = settings_.portRetryPause;
    struct Entry {
        std::weak_ptr<Connection> connection;
        bool leaving = false;  // closed to make room, not yet gone
    };
    // By identifier, which grows with age: the first entry of a kind is the oldest.
    std::map<std::uint64_t, Entry> connections_;
    std::size_t leaving_ = 0;
    std::uint64_t nextConnectionID_ = 0;
    bool outOfResources_ = false;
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
