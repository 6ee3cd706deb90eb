// The vpcd framing, against a loopback listener that plays vpcd's part.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <thread>

#include "SimTestSupport.hpp"
#include "lumid/sim/CardLayout.hpp"
#include "lumid/base/UniqueFd.hpp"
#include "lumid/sim/VpcdClient.hpp"

namespace lumid::sim::test {
namespace {

using namespace std::chrono_literals;
using Event = VpcdClient::Event;

// Each poll in this file waits at most this long, so a missing connection, answer or close ends as
// a failed expectation.
constexpr int patience = 10000;  // ms; only to end a broken test instead of hanging

// Connections complete in the kernel's backlog once the socket listens, so the client can connect
// before the test calls accept().
class FakeVpcd {
public:
    // Bound at once; a listener that does not listen yet refuses connections like an absent vpcd.
    explicit FakeVpcd(bool listening = true) : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        // Zero-initialising leaves the port at 0, which makes bind() pick a free one, so parallel
        // test runs do not collide. getsockname() then writes the chosen port back into the same
        // structure.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (!listener_ ||
            ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot bind a loopback socket");
        }
        port_ = ntohs(address.sin_port);
        if (listening) listen();
    }

    void listen() {
        // Called by the constructor or, for a vpcd that appears late, by the test itself. Until
        // then the port is already reserved and known.
        if (::listen(listener_.get(), 1) != 0) throw std::runtime_error("cannot listen");
    }

    std::uint16_t port() const { return port_; }

    // The card's connection; empty when none came.
    UniqueFd accept() {
        // Polling first bounds the wait, because accept4() on this blocking socket could otherwise
        // hang forever.
        pollfd incoming{listener_.get(), POLLIN, 0};
        if (::poll(&incoming, 1, patience) != 1) return {};
        return UniqueFd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    }

private:
    UniqueFd listener_;
    std::uint16_t port_ = 0;
};

// Puts the message length in front as two bytes, high byte first: the one-byte message 04 becomes
// 00 01 04. A message over 65535 bytes would lose the upper bits of its length.
Bytes frame(ByteView message) {
    return concat(
        {Bytes{static_cast<std::uint8_t>(message.size() >> 8), static_cast<std::uint8_t>(message.size())},
         message});
}

void sendRaw(const UniqueFd& connection, ByteView bytes) {
    // MSG_NOSIGNAL turns a connection closed by the client into a failed assertion instead of a
    // SIGPIPE that kills the test process. The fatal assertion leaves just this helper; the
    // calling test runs on.
    ASSERT_EQ(::send(connection.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
}

// Exactly `count` bytes, or fewer when the card closed the connection or went silent.
Bytes receiveRaw(const UniqueFd& connection, std::size_t count) {
    Bytes received(count);
    std::size_t got = 0;
    // TCP keeps no message boundaries, so one recv() may return part of a frame; the loop collects
    // until `count` is reached. A timeout, an end of stream or an error stops it, and the caller
    // sees a short result.
    while (got < count) {
        pollfd readable{connection.get(), POLLIN, 0};
        if (::poll(&readable, 1, patience) != 1) break;
        const auto n = ::recv(connection.get(), received.data() + got, count - got, 0);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    received.resize(got);
    return received;
}

// Reverses frame(): 00 02 90 00 gives size 2 and the message 90 00. A stream that ends inside the
// length or the body gives nullopt, while a frame of length 0 gives an empty message.
std::optional<Bytes> receiveMessage(const UniqueFd& connection) {
    const Bytes length = receiveRaw(connection, 2);
    if (length.size() != 2) return std::nullopt;
    const std::size_t size = static_cast<std::size_t>(length[0] << 8 | length[1]);
    Bytes message = receiveRaw(connection, size);
    if (message.size() != size) return std::nullopt;
    return message;
}

bool closedByCard(const UniqueFd& connection) {
    pollfd readable{connection.get(), POLLIN, 0};
    std::uint8_t byte = 0;
    // recv() returning 0 is the orderly end of the stream. Unread data gives 1 and a connection
    // reset gives -1, so both count as not closed.
    return ::poll(&readable, 1, patience) == 1 && ::recv(connection.get(), &byte, 1, 0) == 0;
}

// The callback refers to `events` without copying it, so each test declares the recorder before
// the client and it is destroyed after it. The short delays keep the reconnecting tests quick. The
// listener is bound to IPv4 loopback, so "localhost" has to lead the client to 127.0.0.1.
VpcdClient::Options optionsFor(const FakeVpcd& vpcd, Recorder<Event>& events) {
    return {.host = "localhost",
            .port = vpcd.port(),
            .firstRetryDelay = 10ms,
            .maxRetryDelay = 40ms,
            .onEvent = std::ref(events)};
}

// SELECT by application name; 0C announces the 12 bytes of the identifier that follows.
const Bytes selectPKCS15 = concat({hex("00 A4 04 00 0C"), layout::pkcs15AID});

TEST(VpcdClient, AnswersControlCodesAndCommandsInFrames) {
    FakeVpcd vpcd;
    Recorder<Event> events;
    const auto card = makeCard();
    const VpcdClient client(card, optionsFor(vpcd, events));
    const auto connection = vpcd.accept();
    ASSERT_TRUE(connection);

    // The next message received has to be the ATR asked for with 04, which also shows that power
    // on produced no reply of its own.
    sendRaw(connection, frame(hex("01")));  // power on: no answer
    sendRaw(connection, frame(hex("04")));
    EXPECT_EQ(receiveMessage(connection), card->atr());

    // One command in two pieces, the split inside the length.
    const Bytes select = frame(selectPKCS15);
    // Sends just the high byte of the length. The pause makes it likely that the client reads it
    // alone, so a client that expects the whole length in one read would fail here.
    sendRaw(connection, ByteView(select).first(1));
    std::this_thread::sleep_for(20ms);
    sendRaw(connection, ByteView(select).subspan(1));
    EXPECT_EQ(receiveMessage(connection), hex("90 00"));

    // Two commands in one piece.
    sendRaw(connection, concat({frame(concat({hex("00 20 00 80 08"), Terminal::paddedPIN("1234")})),
                                frame(hex("00 20 00 80"))}));
    // Both frames may arrive in one read, so the client has to keep the bytes after the first
    // frame and answer the two in order.
    EXPECT_EQ(receiveMessage(connection), hex("90 00"));
    EXPECT_EQ(receiveMessage(connection), hex("90 00")) << "verified in this session";

    sendRaw(connection, frame(hex("02")));  // reset: the PIN is forgotten
    sendRaw(connection, frame(selectPKCS15));
    EXPECT_EQ(receiveMessage(connection), hex("90 00"));
    // VERIFY without data asks for the PIN state instead of presenting a PIN. After the reset it
    // answers 63 C3: not verified, three tries left.
    sendRaw(connection, frame(hex("00 20 00 80")));
    EXPECT_EQ(receiveMessage(connection), hex("63 C3"));

    // The ATR request and the commands between power on and reset leave no event.
    EXPECT_EQ(events.waitFor(3), (std::vector<Event>{Event::inserted, Event::powerOn, Event::reset}));
}

TEST(VpcdClient, RemoveClosesTheConnectionAndInsertOpensANewOne) {
    FakeVpcd vpcd;
    Recorder<Event> events;
    const auto card = makeCard();
    VpcdClient client(card, optionsFor(vpcd, events));
    const auto first = vpcd.accept();
    ASSERT_TRUE(first);
    // The kernel can complete the connection before the client has reported it, so the test waits
    // for `inserted` before it removes the card.
    ASSERT_EQ(events.waitFor(1), std::vector<Event>{Event::inserted});

    client.remove();
    EXPECT_TRUE(closedByCard(first));
    client.insert();
    const auto second = vpcd.accept();
    ASSERT_TRUE(second);
    // Asking for the ATR shows that the new connection is served, not merely opened.
    sendRaw(second, frame(hex("04")));
    EXPECT_EQ(receiveMessage(second), card->atr());
    EXPECT_EQ(events.waitFor(3), (std::vector<Event>{Event::inserted, Event::removed, Event::inserted}));
}

TEST(VpcdClient, WaitsForVpcdToListen) {
    FakeVpcd vpcd(false);
    Recorder<Event> events;
    const VpcdClient client(makeCard(), optionsFor(vpcd, events));
    // The bound port refuses connections, so the client reports `waiting` and goes on retrying.
    EXPECT_EQ(events.waitFor(1), std::vector<Event>{Event::waiting});
    vpcd.listen();
    const auto connection = vpcd.accept();
    ASSERT_TRUE(connection);
    // Several attempts may fail before the listener opens, yet `waiting` stands in the list once.
    EXPECT_EQ(events.waitFor(2), (std::vector<Event>{Event::waiting, Event::inserted}));
}

TEST(VpcdClient, ReconnectsWhenVpcdDropsTheConnection) {
    FakeVpcd vpcd;
    Recorder<Event> events;
    const auto card = makeCard();
    const VpcdClient client(card, optionsFor(vpcd, events));
    {
        // Leaving this scope closes the descriptor, which is how vpcd's drop is played. The
        // listener stays open for the next attempt.
        const auto dropped = vpcd.accept();
        ASSERT_TRUE(dropped);
    }
    const auto again = vpcd.accept();
    ASSERT_TRUE(again);
    sendRaw(again, frame(selectPKCS15));
    EXPECT_EQ(receiveMessage(again), hex("90 00"));
    // A drop by the other side is reported as `disconnected`, not `removed`, and the client comes
    // back without a call to insert().
    EXPECT_EQ(events.waitFor(3), (std::vector<Event>{Event::inserted, Event::disconnected, Event::inserted}));
}

TEST(VpcdClient, StoppingTakesTheCardOut) {
    FakeVpcd vpcd;
    Recorder<Event> events;
    // Declared outside the client's scope so that the test's end of the connection is still open
    // after the client is destroyed.
    UniqueFd connection;
    {
        const VpcdClient client(makeCard(), optionsFor(vpcd, events));
        connection = vpcd.accept();
        ASSERT_TRUE(connection);
        ASSERT_EQ(events.waitFor(1), std::vector<Event>{Event::inserted});
    }
    EXPECT_TRUE(closedByCard(connection));
    // Read without waiting: the client's destructor has to have delivered `removed` by the time it
    // returns.
    EXPECT_EQ(events.values(), (std::vector<Event>{Event::inserted, Event::removed}));
}

}  // namespace
}  // namespace lumid::sim::test
