/*
 * Keeps a virtual card connected to a vpcd reader over TCP from one background thread. Callers
 * only record whether the card should be in the reader and write to an eventfd; the thread polls
 * that descriptor beside its socket, so a changed wish interrupts a pause, a pending connection or
 * an idle session. Received bytes are cut into length-prefixed messages, each answered before the
 * next is taken. Control codes reset the card or fetch its ATR, while longer messages go to the
 * card as commands. A lost connection leads to another attempt for as long as insertion is wanted.
 */
#include "lumid/sim/VpcdClient.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <system_error>

namespace lumid::sim {

namespace {


enum ControlCode : std::uint8_t {
    powerOffCode = 0x00,
    powerOnCode = 0x01,
    resetCode = 0x02,
    getATRCode = 0x04
};

constexpr std::size_t lengthSize = 2;

using AddressList = std::unique_ptr<addrinfo, decltype(&freeaddrinfo)>;

// Gives an empty list when the lookup fails, so the caller's loop over addresses simply does not
// run.
AddressList resolve(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) found = nullptr;
    return AddressList(found, freeaddrinfo);
}

// Expects a blocking socket: apart from EINTR, every send error counts as a lost connection.
// MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would end
// the process.
bool sendAll(int fd, ByteView bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
        const auto n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Puts the length, high byte first, and the body in one buffer so that they go out together. A
// 258-byte message starts with 0x01 0x02.
bool sendMessage(const UniqueFd& socket, ByteView message) {
    Bytes framed{static_cast<std::uint8_t>(message.size() >> 8),
                 static_cast<std::uint8_t>(message.size() & 0xFF)};
    framed.insert(framed.end(), message.begin(), message.end());
    return sendAll(socket.get(), framed);
}

bool setBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

}  // namespace

const char* VpcdClient::eventName(Event event) {
    switch (event) {
        case Event::waiting:
            return "waiting";
        case Event::inserted:
            return "inserted";
        case Event::disconnected:
            return "disconnected";
        case Event::removed:
            return "removed";
        case Event::powerOff:
            return "power off";
        case Event::powerOn:
            return "power on";
        case Event::reset:
            return "reset";
    }
    return "unknown";
}

VpcdClient::VpcdClient(std::shared_ptr<VirtualCard> card, Options options)
    : card_(std::move(card)),
      options_(std::move(options)),
      wakeup_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!wakeup_) throw std::system_error(errno, std::generic_category(), "eventfd");
    // Started last, because run() uses the card, the options and the eventfd at once.
    thread_ = std::thread([this] { run(); });
}

// Waits for the thread, including any event callback it is running.
VpcdClient::~VpcdClient() {
    setWanted(Wanted::stopped);
    thread_.join();
}

void VpcdClient::insert() {
    setWanted(Wanted::inserted);
}

void VpcdClient::remove() {
    setWanted(Wanted::removed);
}

// The wish is stored before the eventfd is written, so a thread woken by the write finds the new
// value. Once stopped is set, later calls change nothing, which lets the destructor rely on the
// thread ending.
void VpcdClient::setWanted(Wanted wanted) {
    {
        const std::lock_guard lock(mutex_);
        if (wanted_ == Wanted::stopped) return;
        wanted_ = wanted;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto ignored = ::write(wakeup_.get(), &one, sizeof one);
}

VpcdClient::Wanted VpcdClient::wanted() {
    const std::lock_guard lock(mutex_);
    return wanted_;
}

// Reading resets the eventfd counter to zero, so several wakeups collapse into one. Callers drain
// first and read wanted() afterwards; in the other order, a change made in between would lose its
// wakeup.
void VpcdClient::drainWakeups() {
    std::uint64_t count = 0;
    [[maybe_unused]] const auto ignored = ::read(wakeup_.get(), &count, sizeof count);
}

// Without a timeout, waits until woken. It may also return early on a signal, so callers check
// wanted() again. A change made just before the call is not missed, as the eventfd is still
// readable.
void VpcdClient::waitForChange(std::optional<std::chrono::milliseconds> timeout) {
    pollfd wakeup{wakeup_.get(), POLLIN, 0};
    ::poll(&wakeup, 1, timeout ? static_cast<int>(timeout->count()) : -1);
    drainWakeups();
}

void VpcdClient::run() {
    auto retryDelay = options_.firstRetryDelay;
    bool waitingReported = false;
    for (;;) {
        switch (wanted()) {
            case Wanted::stopped:
                return;
            case Wanted::removed:
                waitForChange(std::nullopt);
                continue;
            case Wanted::inserted:
                break;
        }
        const UniqueFd socket = connectToVpcd();
        if (!socket) {
            // The attempt may have ended because the wish changed; that is not reported as waiting
            // for vpcd.
            if (wanted() != Wanted::inserted) continue;
            // Reported once per run of failed attempts; a successful connection arms it again.
            if (!std::exchange(waitingReported, true)) emit(Event::waiting);
            waitForChange(retryDelay);
            // With a first delay of 1 s and a maximum of 5 s, the pauses are 1, 2, 4, 5, 5 s.
            retryDelay = std::min(retryDelay * 2, options_.maxRetryDelay);
            continue;
        }
        waitingReported = false;
        retryDelay = options_.firstRetryDelay;
        card_->reset();
        emit(Event::inserted);
        if (serve(socket) == Outcome::lost) {
            emit(Event::disconnected);
            // Not at once: a vpcd that drops every connection must not make this loop spin.
            waitForChange(retryDelay);
        } else {
            emit(Event::removed);
        }
    }
}

// Tries every address of the host; a removal or stop abandons a connection in progress.
UniqueFd VpcdClient::connectToVpcd() {
    const auto addresses = resolve(options_.host, options_.port);
    for (const addrinfo* address = addresses.get(); address; address = address->ai_next) {
        UniqueFd socket(::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                                 address->ai_protocol));
        if (!socket) continue;
        const bool connected = ::connect(socket.get(), address->ai_addr, address->ai_addrlen) == 0 ||
                               (errno == EINPROGRESS && finishConnecting(socket));
        // Checked even when the connection succeeded, so a card withdrawn meanwhile is never
        // announced as inserted.
        if (wanted() != Wanted::inserted) return {};
        if (!connected) continue;
        const int noDelay = 1;
        ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
        // The socket was non-blocking only so that connecting could be interrupted; sendAll needs
        // it blocking.
        if (setBlocking(socket.get())) return socket;
    }
    return {};
}

bool VpcdClient::finishConnecting(const UniqueFd& socket) {
    for (;;) {
        std::array<pollfd, 2> fds{{{socket.get(), POLLOUT, 0}, {wakeup_.get(), POLLIN, 0}}};
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (fds[1].revents != 0) {
            drainWakeups();
            if (wanted() != Wanted::inserted) return false;
        }
        // A refused connection also makes the socket ready, so SO_ERROR decides whether it was
        // really established.
        if (fds[0].revents != 0) {
            int error = 0;
            socklen_t length = sizeof error;
            return ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        }
    }
}

VpcdClient::Outcome VpcdClient::serve(const UniqueFd& socket) {
    VpcdFrameReader frames;
    std::array<std::uint8_t, 4096> chunk{};
    for (;;) {
        std::array<pollfd, 2> fds{{{socket.get(), POLLIN, 0}, {wakeup_.get(), POLLIN, 0}}};
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return Outcome::lost;
        }
        if (fds[1].revents != 0) {
            drainWakeups();
            if (wanted() != Wanted::inserted) return Outcome::takenOut;
        }
        // Only the wakeup fired. Calling recv now would block on the socket, and later wakeups
        // would go unnoticed.
        if (fds[0].revents == 0) continue;
        const auto n = ::recv(socket.get(), chunk.data(), chunk.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        // Zero means that vpcd closed the connection.
        if (n <= 0) return Outcome::lost;
        // vpcd sends a command's length and its bytes in two writes with Nagle's algorithm on, so the
        // bytes wait for our acknowledgement of the length; a delayed one would add 40 ms to every command.
        const int quickAck = 1;
        ::setsockopt(socket.get(), IPPROTO_TCP, TCP_QUICKACK, &quickAck, sizeof quickAck);
        frames.append(ByteView(chunk).first(static_cast<std::size_t>(n)));
        // One chunk may hold several messages or only part of one. All complete ones are answered
        // before polling again, since poll does not report bytes already read.
        while (const auto message = frames.next()) {
            if (!answer(socket, *message)) return Outcome::lost;
        }
    }
}

// The event is emitted before the answer is sent. A message that needs no answer counts as success
// and keeps the connection open.
bool VpcdClient::answer(const UniqueFd& socket, ByteView message) {
    const auto reply = replyToVpcd(*card_, message);
    if (reply.event) emit(*reply.event);
    return !reply.answer || sendMessage(socket, *reply.answer);
}

// Runs the callback on the client's thread without holding the mutex, so it may call insert() or
// remove(). It must not destroy the client, whose destructor joins this very thread.
void VpcdClient::emit(Event event) const {
    if (options_.onEvent) options_.onEvent(event);
}

// Drops the bytes next() has already handed out, then adds the new ones behind any incomplete
// message.
void VpcdFrameReader::append(ByteView bytes) {
    received_.erase(received_.begin(), received_.begin() + static_cast<std::ptrdiff_t>(used_));
    used_ = 0;
    received_.insert(received_.end(), bytes.begin(), bytes.end());
}

// Consumes nothing until a whole message is there, so an incomplete one is tried again after the
// next append. For the bytes 00 01 04 the length is 1, the message is 04 and used_ grows by 3. A
// zero length gives an empty message, which is different from no message.
std::optional<Bytes> VpcdFrameReader::next() {
    if (received_.size() - used_ < lengthSize) return std::nullopt;
    const std::size_t length = static_cast<std::size_t>(received_[used_] << 8 | received_[used_ + 1]);
    if (received_.size() - used_ - lengthSize < length) return std::nullopt;
    const auto begin = received_.begin() + static_cast<std::ptrdiff_t>(used_ + lengthSize);
    Bytes message(begin, begin + static_cast<std::ptrdiff_t>(length));
    used_ += lengthSize + length;
    return message;
}

// The length alone separates the two kinds: a single byte is a control code and never reaches
// card.process(). Power and reset codes each reset the card and report an event but get no answer;
// the ATR request is answered without an event.
VpcdReply replyToVpcd(VirtualCard& card, ByteView message) {
    using Event = VpcdClient::Event;
    if (message.empty()) return {};
    if (message.size() != 1) return {card.process(message), std::nullopt};
    switch (message[0]) {
        case powerOffCode:
            card.reset();
            return {std::nullopt, Event::powerOff};
        case powerOnCode:
            card.reset();
            return {std::nullopt, Event::powerOn};
        case resetCode:
            card.reset();
            return {std::nullopt, Event::reset};
        case getATRCode:
            return {card.atr(), std::nullopt};
        default:
            return {};  // not a code vpcd sends; nothing to answer
    }
}

}  // namespace lumid::sim
