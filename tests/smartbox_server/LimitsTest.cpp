// What connections may cost the service: memory after large messages, and descriptors when pages
// open more connections than the server may or can hold. Measured, never timed.
#include <gtest/gtest.h>
#include <malloc.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "ServerTestSupport.hpp"
#include "lumid/smartbox/DescriptorLimit.hpp"

namespace lumid::smartbox::test {
namespace {

// Bytes the program holds from the allocator, not counting what it keeps cached for later.
std::size_t heapInUse() {
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Every page sends a message of the largest size and is answered; then the pages stay open. What
// the server still holds for them must not grow with the messages they once carried.
TEST(MessageBuffers, AreReleasedAfterEachMessage) {
    TestServer server(freeLoopbackPorts(1));
    const auto port = server.waitUntilListening();
    ASSERT_NE(port, 0);
    constexpr unsigned count = 20;
    std::vector<PageClient> pages;
    for (unsigned i = 0; i < count; ++i) {
        pages.push_back(PageClient::withOrigin(port));
        ASSERT_EQ(pages.back().read(), greeting());
    }
    const std::size_t before = heapInUse();
    for (auto& page : pages) ASSERT_EQ(page.request(paddedGetInfo(maxMessageSize)), newSessionReply);
    const std::size_t after = heapInUse();
    // Any one connection keeping its buffer would hold a whole message.
    EXPECT_LT(after, before + maxMessageSize) << "held after the messages: " << after - before;
}

// A page that opened session n and chose provider n: what it set up shows in resumedSession(n).
void openSession(PageClient& page, unsigned n) {
    EXPECT_EQ(page.request(getInfo(sessionID(n))), newSessionReply);
    EXPECT_TRUE(page.request(message("GET_TERMINALS", {{"providerId", n}})));
}

std::string resumedSession(unsigned n) {
    return R"({"operation":"GET_INFO","status":0,"payload":{"providerId":)" + std::to_string(n) + "}}";
}

// A server whose connection cap is 3.
class ConnectionCap : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(port_, 0); }

    PageClient greetedPage() {
        PageClient page = PageClient::withOrigin(port_);
        EXPECT_EQ(page.handshakeStatus(), 101u);
        EXPECT_EQ(page.read(), greeting());
        return page;
    }

    PageClient pageWithSession(unsigned n) {
        PageClient page = greetedPage();
        openSession(page, n);
        return page;
    }

    bool logged(const std::string& text) const {
        const auto lines = log_.lines();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const auto& line) { return line.message.find(text) != std::string::npos; });
    }

    const LogCapture log_;
    StateLog states_;
    SmartBoxServer server_{fakeCards(), states_.recorder(), {allowedOrigin, freeLoopbackPorts(1), 3}};
    const std::uint16_t port_ = [this] {
        server_.start();
        return states_.waitUntilSettled() && states_.states().back().kind == State::Kind::listening
                   ? states_.states().back().port
                   : std::uint16_t{0};
    }();
};

// The oldest page that set nothing up makes room; pages with a session stay.
TEST_F(ConnectionCap, OldestIdleConnectionMakesRoomForANewPage) {
    PageClient withSession = pageWithSession(1);
    PageClient oldestIdle = greetedPage();
    PageClient idle = greetedPage();
    ASSERT_TRUE(eventually([&] { return server_.connectionCount() == 3; }));

    PageClient newcomer = greetedPage();
    EXPECT_EQ(oldestIdle.read(), std::nullopt);
    EXPECT_TRUE(eventually([&] { return server_.connectionCount() == 3; }));
    EXPECT_TRUE(logged("closing idle connection"));
    EXPECT_EQ(withSession.request(getInfo(sessionID(1))), resumedSession(1));
    EXPECT_EQ(idle.request(getInfo(sessionID(2))), newSessionReply);
    EXPECT_EQ(newcomer.request(getInfo(sessionID(3))), newSessionReply);
}

// No page's session is given up for a newcomer: the newcomer is turned away.
TEST_F(ConnectionCap, WithoutAnIdleConnectionTheNewPageIsRefused) {
    std::vector<PageClient> pages;
    for (unsigned i = 0; i < 3; ++i) pages.push_back(pageWithSession(i));

    EXPECT_EQ(PageClient::withOrigin(port_).handshakeStatus(), 0u);
    EXPECT_TRUE(logged("connection refused"));
    for (unsigned i = 0; i < 3; ++i) {
        EXPECT_EQ(pages[i].request(getInfo(sessionID(i))), resumedSession(i));
    }
}

namespace net = boost::asio;
using tcp = net::ip::tcp;

// Programs on this machine that connect and never finish the opening handshake.
class UnfinishedConnections {
public:
    UnfinishedConnections(std::uint16_t port, unsigned each) {
        const tcp::endpoint server(net::ip::address_v4::loopback(), port);
        for (unsigned i = 0; i < each; ++i) {
            for (auto* group : {&silent_, &half_, &dripping_}) {
                group->emplace_back(io_);
                group->back().connect(server);
            }
            // Up to the middle of the Origin header.
            net::write(half_.back(), net::buffer(std::string_view(
                                         "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nOrig")));
        }
        // One byte of a header line that never ends, to each in turn, for as long as the test runs.
        dripper_ = std::thread([this] {
            for (auto& socket : dripping_) {
                boost::system::error_code ignored;
                net::write(socket, net::buffer(std::string_view("GET / HTTP/1.1\r\nX-Drip: ")), ignored);
            }
            for (unsigned round = 0; round < 3000 && !stop_; ++round) {
                for (auto& socket : dripping_) {
                    boost::system::error_code ignored;
                    socket.write_some(net::buffer("x", 1), ignored);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }

    ~UnfinishedConnections() {
        stop_ = true;
        dripper_.join();
    }

    UnfinishedConnections(const UnfinishedConnections&) = delete;
    UnfinishedConnections& operator=(const UnfinishedConnections&) = delete;

    // Whether the server closed the first `count` connections of each kind, each within 10 seconds:
    // a third of the time a greeted connection's closing handshake may take.
    bool firstAreClosed(unsigned count) {
        for (auto* group : {&silent_, &half_, &dripping_}) {
            for (unsigned i = 0; i < count; ++i) {
                if (!closedByServer((*group)[i])) return false;
            }
        }
        return true;
    }

private:
    static bool closedByServer(tcp::socket& socket) {
        pollfd wait{socket.native_handle(), POLLIN, 0};
        char byte = 0;
        return poll(&wait, 1, 10'000) == 1 && recv(socket.native_handle(), &byte, 1, 0) <= 0;
    }

    net::io_context io_;
    std::vector<tcp::socket> silent_;
    std::vector<tcp::socket> half_;
    std::vector<tcp::socket> dripping_;
    std::atomic<bool> stop_{false};
    std::thread dripper_;
};

std::size_t countLogged(const LogCapture& log, const std::string& text) {
    const auto lines = log.lines();
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& line) {
        return line.message.find(text) != std::string::npos;
    }));
}

// Hundreds of connections that stay silent, stop halfway through the handshake or drip it a byte at a
// time fill the server up to its cap: at the cap the oldest of them make room, so new pages are
// greeted at once, and a page with a session keeps it.
TEST(UnfinishedHandshakes, DoNotKeepNewPagesOut) {
    const LogCapture log;
    StateLog states;
    SmartBoxServer::Settings settings{allowedOrigin, freeLoopbackPorts(1)};
    settings.maxConnections = 256;
    SmartBoxServer server(fakeCards(), states.recorder(), settings);
    server.start();
    ASSERT_TRUE(states.waitUntilSettled());
    const auto port = states.states().back().port;
    ASSERT_NE(port, 0);
    PageClient withSession = PageClient::withOrigin(port);
    ASSERT_EQ(withSession.read(), greeting());
    openSession(withSession, 1);

    UnfinishedConnections others(port, 100);
    // All 301 were accepted: the 45 beyond the cap each made room or were turned away.
    ASSERT_TRUE(eventually([&] {
        return countLogged(log, "closing unfinished connection") + countLogged(log, "connection refused") ==
               45;
    }));
    for (unsigned n = 2; n < 5; ++n) {
        SCOPED_TRACE("page " + std::to_string(n));
        PageClient page = PageClient::withOrigin(port);
        ASSERT_EQ(page.handshakeStatus(), 101u);
        EXPECT_EQ(page.read(), greeting());
        EXPECT_EQ(page.request(getInfo(sessionID(n))), newSessionReply);
    }
    EXPECT_EQ(countLogged(log, "connection refused"), 0u);
    EXPECT_TRUE(others.firstAreClosed(10)) << "the oldest made room";
    EXPECT_EQ(withSession.request(getInfo(sessionID(1))), resumedSession(1));
}

// Below the cap, an unfinished handshake is dropped after the opening time, while a greeted page that
// says nothing for longer stays.
TEST(UnfinishedHandshakes, AreDroppedAfterTheOpeningTime) {
    StateLog states;
    SmartBoxServer::Settings settings{allowedOrigin, freeLoopbackPorts(1)};
    settings.openingTimeout = std::chrono::milliseconds(200);
    SmartBoxServer server(fakeCards(), states.recorder(), settings);
    server.start();
    ASSERT_TRUE(states.waitUntilSettled());
    const auto port = states.states().back().port;
    ASSERT_NE(port, 0);
    PageClient page = PageClient::withOrigin(port);
    ASSERT_EQ(page.read(), greeting());

    UnfinishedConnections others(port, 1);
    EXPECT_TRUE(others.firstAreClosed(1));
    EXPECT_EQ(page.request(getInfo(sessionID(1))), newSessionReply);
}

// A server in a child process whose descriptors are limited to `limit`; it reports its states and
// log lines as text lines ("state ...", "log ...") through a pipe and ends when this goes away.
class LimitedServerProcess {
public:
    LimitedServerProcess(std::uint16_t port, rlim_t limit) {
        int reports[2];
        int control[2];
        if (pipe(reports) != 0 || pipe(control) != 0) throw std::runtime_error("no pipe");
        child_ = fork();
        if (child_ == 0) {
            close(reports[0]);
            close(control[1]);
            runServer(port, limit, reports[1], control[0]);
        }
        close(reports[1]);
        close(control[0]);
        control_ = control[1];
        reader_ = std::thread([this, fd = reports[0]] { readReports(fd); });
    }

    ~LimitedServerProcess() {
        close(control_);
        int status = 0;
        waitpid(child_, &status, 0);
        reader_.join();
    }

    LimitedServerProcess(const LimitedServerProcess&) = delete;
    LimitedServerProcess& operator=(const LimitedServerProcess&) = delete;

    std::vector<std::string> lines() const {
        const std::lock_guard lock(mutex_);
        return lines_;
    }

    bool reported(const std::string& prefix) const {
        const auto all = lines();
        return std::any_of(all.begin(), all.end(),
                           [&](const auto& line) { return line.rfind(prefix, 0) == 0; });
    }

private:
    // In the child: nothing of the test framework, and _exit at the end.
    [[noreturn]] static void runServer(std::uint16_t port, rlim_t limit, int reports, int control) {
        rlimit descriptors{};
        getrlimit(RLIMIT_NOFILE, &descriptors);
        descriptors.rlim_cur = limit;
        if (setrlimit(RLIMIT_NOFILE, &descriptors) != 0) _exit(2);
        const auto send = [reports](const std::string& line) {
            const std::string text = line + "\n";  // one write, shorter than PIPE_BUF: never interleaved
            if (write(reports, text.data(), text.size()) < 0) _exit(3);
        };
        logging::setLogSink([send](logging::LogLevel, std::string_view, std::string_view message) {
            send("log " + std::string(message));
        });
        {
            SmartBoxServer server(fakeCards(),
                                  [send](const State& state) {
                                      std::ostringstream text;
                                      PrintTo(state, &text);
                                      send("state " + text.str());
                                  },
                                  {allowedOrigin, {port}});
            server.start();
            char byte = 0;
            while (read(control, &byte, 1) > 0) {
            }
        }
        _exit(0);
    }

    void readReports(int fd) {
        std::string pending;
        char chunk[4096];
        ssize_t got = 0;
        while ((got = read(fd, chunk, sizeof chunk)) > 0) {
            pending.append(chunk, static_cast<std::size_t>(got));
            for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
                const std::lock_guard lock(mutex_);
                lines_.push_back(pending.substr(0, end));
                pending.erase(0, end + 1);
            }
        }
        close(fd);
    }

    pid_t child_ = -1;
    int control_ = -1;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::thread reader_;
};

// The server's process has 48 descriptors and pages keep coming: each is greeted, the oldest idle
// connections making room, and the listener is never torn down and started again.
TEST(DescriptorLimit, NewPagesAreGreetedAndTheListenerStays) {
    const auto port = freeLoopbackPorts(1).front();
    LimitedServerProcess server(port, 48);
    ASSERT_TRUE(eventually([&] { return server.reported("state listening(" + std::to_string(port) + ")"); }));

    PageClient withSession = PageClient::withOrigin(port);
    ASSERT_EQ(withSession.read(), greeting());
    openSession(withSession, 1);
    // More pages than the process has descriptors.
    std::vector<PageClient> pages;
    for (unsigned i = 0; i < 64; ++i) {
        SCOPED_TRACE("page " + std::to_string(i));
        pages.push_back(PageClient::withOrigin(port));
        ASSERT_EQ(pages.back().handshakeStatus(), 101u);
        ASSERT_EQ(pages.back().read(), greeting());
    }
    EXPECT_EQ(pages.front().read(), std::nullopt);
    EXPECT_EQ(withSession.request(getInfo(sessionID(1))), resumedSession(1));
    EXPECT_TRUE(server.reported("log closing idle connection"));
    const auto lines = server.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "state starting"), 1);
}

TEST(DescriptorLimit, IsRaisedToTheHardLimit) {
    const pid_t child = fork();
    if (child == 0) {
        rlimit descriptors{};
        getrlimit(RLIMIT_NOFILE, &descriptors);
        const rlim_t hard = descriptors.rlim_max;
        descriptors.rlim_cur = 64;
        if (setrlimit(RLIMIT_NOFILE, &descriptors) != 0) _exit(2);
        const auto raised = raiseDescriptorLimit();
        getrlimit(RLIMIT_NOFILE, &descriptors);
        _exit(raised == hard && descriptors.rlim_cur == hard ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace lumid::smartbox::test
