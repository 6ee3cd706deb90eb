// Connections as a page sees them: the origin check, the greeting, messages in order, limits, bad
// input, and many pages at once. No case may disturb another connection.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "ServerTestSupport.hpp"
#include "lumid/smartbox/SmartBoxSession.hpp"

namespace lumid::smartbox::test {
namespace {

// What the server writes to stderr while it lives.
class StderrCapture {
public:
    StderrCapture() { ::testing::internal::CaptureStderr(); }
    // Ends the capture if `text` has not done so; otherwise stderr would stay redirected after the
    // test.
    ~StderrCapture() {
        if (!text_) ::testing::internal::GetCapturedStderr();
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    // The first call ends the capture and stores the text, so later output is not included. Call
    // it after everything that should be examined has happened.
    const std::string& text() {
        if (!text_) text_ = ::testing::internal::GetCapturedStderr();
        return *text_;
    }

private:
    std::optional<std::string> text_;
};

// The answer to GET_PROVIDERS on a connection without a session. Tests use it as a probe: getting
// it proves that the message before it opened no session.
const std::string noSessionReply = R"({"operation":"GET_PROVIDERS","status":1003})";

// Each test gets a server of its own on a free loopback port, so connection counts start from zero
// and do not mix between tests.
class Connections : public ::testing::Test {
protected:
    // A port of 0 means the server did not start listening. A failed assertion here keeps the test
    // body from running.
    void SetUp() override { ASSERT_NE(port_, 0); }

    // A page from the allowed origin that has been greeted.
    PageClient greetedPage() {
        // The checks in this helper are EXPECT and not ASSERT, since ASSERT returns without a
        // value and cannot be used in a function that returns a page.
        PageClient page = PageClient::withOrigin(port_);
        EXPECT_EQ(page.handshakeStatus(), 101u);
        EXPECT_EQ(page.read(), greeting());
        return page;
    }

    // The server notices a new or ended connection in its own time, not at the moment the page
    // sees it, so the count is awaited and not read once.
    bool connectionCountBecomes(std::size_t count) {
        return eventually([&] { return server_.connectionCount() == count; });
    }

    // `server_` must stay before `port_`, whose initializer calls it.
    TestServer server_{freeLoopbackPorts(1)};
    const std::uint16_t port_ = server_.waitUntilListening();
};

// The headers are sent with the handshake in the order given, which matters where Origin appears
// twice.
struct OriginCase {
    const char* name;
    std::vector<PageClient::Header> headers;
    bool accepted;
};

// Connections is already a test fixture, so the parameter is added through WithParamInterface;
// TestWithParam would bring in a second Test base.
class OriginCheck : public Connections, public ::testing::WithParamInterface<OriginCase> {};

// A refused page gets 403, no greeting, and its connection is closed and forgotten.
TEST_P(OriginCheck, DecidesTheHandshake) {
    // Connects directly, because `greetedPage` expects the handshake to succeed.
    PageClient page(port_, GetParam().headers);
    if (GetParam().accepted) {
        EXPECT_EQ(page.handshakeStatus(), 101u);
        EXPECT_EQ(page.read(), greeting());
        EXPECT_TRUE(connectionCountBecomes(1));
    } else {
        EXPECT_EQ(page.handshakeStatus(), 403u);
        EXPECT_TRUE(page.closedAfterRefusal());
        EXPECT_TRUE(connectionCountBecomes(0));
    }
}

// The cases pin down the rule: the first Origin header is compared as a whole with the allowed
// origin, ignoring case. Nothing is normalized, so a trailing slash or an explicit :443 is refused
// although a browser would treat that port as the default for https. Subdomains, longer names that
// begin with the allowed one, and a missing header are refused too.
INSTANTIATE_TEST_SUITE_P(
    Cases, OriginCheck,
    ::testing::Values(OriginCase{"Exact", {{"Origin", "https://portal.example"}}, true},
                      OriginCase{"UpperCase", {{"Origin", "HTTPS://PORTAL.EXAMPLE"}}, true},
                      OriginCase{"NameInOtherCase", {{"oRIGIN", "https://portal.example"}}, true},
                      OriginCase{"FirstOfTwoDecidesForAllowed",
                                 {{"Origin", "https://portal.example"}, {"Origin", "https://other.example"}},
                                 true},
                      OriginCase{"FirstOfTwoDecidesForOther",
                                 {{"Origin", "https://other.example"}, {"Origin", "https://portal.example"}},
                                 false},
                      OriginCase{"Missing", {}, false},
                      OriginCase{"TrailingSlash", {{"Origin", "https://portal.example/"}}, false},
                      OriginCase{"WithPort", {{"Origin", "https://portal.example:443"}}, false},
                      OriginCase{"OtherScheme", {{"Origin", "http://portal.example"}}, false},
                      OriginCase{"OtherHost", {{"Origin", "https://other.example"}}, false},
                      OriginCase{"SubdomainOfAllowed", {{"Origin", "https://evil.portal.example"}}, false},
                      OriginCase{"AllowedAsPrefix", {{"Origin", "https://portal.example.evil"}}, false},
                      OriginCase{"Null", {{"Origin", "null"}}, false},
                      OriginCase{"Empty", {{"Origin", ""}}, false},
                      OriginCase{"InAnotherHeader", {{"X-Origin", "https://portal.example"}}, false}),
    [](const auto& test) { return std::string(test.param.name); });

// The request is raw text, so a case can leave out or change a header that a WebSocket client
// would set by itself.
struct AnswerCase {
    const char* name;
    std::string request;
    std::string statusLine;
    std::vector<std::string> headerNames;  // in order
};

// The status line of a raw answer, then the name of each header line.
std::vector<std::string> statusAndHeaderNames(const std::string& answer) {
    // Walks the answer from one CRLF to the next, so each line, the last included, must end in
    // one. "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n" gives "HTTP/1.1 400 Bad Request"
    // and "Content-Length".
    std::vector<std::string> parts;
    for (std::size_t line = 0; line < answer.size();) {
        const auto end = answer.find("\r\n", line);
        const std::string text = answer.substr(line, end - line);
        // While `parts` is empty this is the status line, which is kept whole; from then on the
        // text is cut at the colon.
        parts.push_back(parts.empty() ? text : text.substr(0, text.find(':')));
        line = end + 2;
    }
    return parts;
}

class HandshakeAnswer : public Connections, public ::testing::WithParamInterface<AnswerCase> {};

// Only the headers the protocol needs: the server does not name itself.
TEST_P(HandshakeAnswer, CarriesNoAdditionalHeaders) {
    // The names are compared in order and in number, so an added Server or Date header would fail
    // the case.
    std::vector<std::string> expected{GetParam().statusLine};
    expected.insert(expected.end(), GetParam().headerNames.begin(), GetParam().headerNames.end());
    EXPECT_EQ(statusAndHeaderNames(rawHandshakeAnswer(port_, GetParam().request)), expected);
}

// Builds a handshake in which version, key and origin can each be spoiled alone. The key can be a
// fixed one, since only the name of Sec-WebSocket-Accept is compared and not the value derived
// from it.
std::string upgradeRequest(const std::string& version, bool withKey, const std::string& origin) {
    return "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" +
           std::string(withKey ? "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" : "") +
           "Sec-WebSocket-Version: " + version + "\r\nOrigin: " + origin + "\r\n\r\n";
}

// Each refused case has exactly one thing wrong, so its status can be put down to that. The answer
// to version 8 also carries Sec-WebSocket-Version, with which a server tells the client what it
// supports.
INSTANTIATE_TEST_SUITE_P(Cases, HandshakeAnswer,
                         ::testing::Values(AnswerCase{"Accepted",
                                                      upgradeRequest("13", true, allowedOrigin),
                                                      "HTTP/1.1 101 Switching Protocols",
                                                      {"Upgrade", "Connection", "Sec-WebSocket-Accept"}},
                                           AnswerCase{"OtherOrigin",
                                                      upgradeRequest("13", true, "https://other.example"),
                                                      "HTTP/1.1 403 Forbidden",
                                                      {"Connection", "Content-Length"}},
                                           AnswerCase{"OtherProtocolVersion",
                                                      upgradeRequest("8", true, allowedOrigin),
                                                      "HTTP/1.1 426 Upgrade Required",
                                                      {"Sec-WebSocket-Version", "Content-Length"}},
                                           AnswerCase{"NoKey",
                                                      upgradeRequest("13", false, allowedOrigin),
                                                      "HTTP/1.1 400 Bad Request",
                                                      {"Content-Length"}}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(Connections, GreetingIsTheOpenEventOfThisSystem) {
    PageClient page = PageClient::withOrigin(port_);
    ASSERT_EQ(page.handshakeStatus(), 101u);
    const auto text = page.read();
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, greeting());
    // Two fields are also read from the parsed text, so the check does not rest on the
    // `greeting()` helper alone.
    const auto json = nlohmann::json::parse(*text);
    EXPECT_EQ(json["operation"], "ON_OPEN_EVENT");
    EXPECT_EQ(json["payload"]["osArch"], "x86_64");
}

TEST_F(Connections, GetInfoRoundTrip) {
    PageClient page = greetedPage();
    EXPECT_EQ(page.request(getInfo(sessionID(7))), newSessionReply);
    EXPECT_EQ(server_.connectionCount(), 1u);
}

TEST_F(Connections, CloseFrameEndsTheConnectionAndTheServerForgetsIt) {
    PageClient page = greetedPage();
    // Wait for 1 first: a count of 0 could otherwise mean that the connection had not been counted
    // yet.
    ASSERT_TRUE(connectionCountBecomes(1));
    page.close();
    EXPECT_TRUE(connectionCountBecomes(0));
}

TEST_F(Connections, LargestMessageIsDelivered) {
    PageClient page = greetedPage();
    // Exactly at the limit. The same message one byte longer is a case of EndingMessage below and
    // closes the connection with 1009.
    EXPECT_EQ(page.request(paddedGetInfo(maxMessageSize)), newSessionReply);
}

// `send` delivers the offending message, and `closeCode` is the code the server's close frame must
// carry.
struct EndingCase {
    const char* name;
    std::function<void(PageClient&)> send;
    std::uint16_t closeCode;
};

class EndingMessage : public Connections, public ::testing::WithParamInterface<EndingCase> {};

// The message never reaches the session; the page sees a close frame and the other page goes on.
TEST_P(EndingMessage, EndsOnlyItsConnection) {
    // This page is connected before the offending message and used after it, which shows that an
    // existing connection survives. The last line of the test opens a fresh page to show that the
    // server still accepts new ones.
    PageClient bystander = greetedPage();
    PageClient page = greetedPage();
    ASSERT_TRUE(connectionCountBecomes(2));
    GetParam().send(page);
    // nullopt means that the connection ended without any reply to the message.
    EXPECT_EQ(page.read(), std::nullopt);
    EXPECT_EQ(page.closeCode(), GetParam().closeCode);
    EXPECT_TRUE(connectionCountBecomes(1));
    EXPECT_EQ(bystander.request(getInfo(sessionID(2))), newSessionReply);
    EXPECT_EQ(greetedPage().request(getInfo(sessionID(3))), newSessionReply);
}

// RFC 6455 defines 1009 as a message too big to process and 1007 as data that does not fit its
// type. In the last case 0xC3 announces a two-byte character, but 0x28 is not a valid second byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, EndingMessage,
    ::testing::Values(
        EndingCase{"TextOverTheLimit",
                   [](PageClient& page) { page.sendText(paddedGetInfo(maxMessageSize + 1)); }, 1009},
        EndingCase{"BinaryOverTheLimit",
                   [](PageClient& page) { page.sendBinary(paddedGetInfo(maxMessageSize + 1)); }, 1009},
        // RFC 6455 requires failing the connection on text that is not UTF-8.
        EndingCase{"TextNotUTF8",
                   [](PageClient& page) { page.sendText("{\"operation\":\"GET_INFO\xC3\x28\"}"); }, 1007}),
    [](const auto& test) { return std::string(test.param.name); });

struct UnansweredCase {
    const char* name;
    std::function<void(PageClient&)> send;
};

class UnansweredMessage : public Connections, public ::testing::WithParamInterface<UnansweredCase> {};

// The next reply answers the next request, so nothing was sent for the message before it, and a
// session the message would have opened does not exist.
TEST_P(UnansweredMessage, GetsNoReplyAndTheConnectionGoesOn) {
    PageClient page = greetedPage();
    GetParam().send(page);
    // GET_PROVIDERS needs a session. In the Binary case the message before it was a valid GET_INFO
    // apart from its frame type, so had it been accepted, this reply would not be status 1003.
    EXPECT_EQ(page.request(message("GET_PROVIDERS", nullptr)), noSessionReply);
    EXPECT_EQ(page.request(getInfo(sessionID(4))), newSessionReply);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnansweredMessage,
    ::testing::Values(
        UnansweredCase{"Binary", [](PageClient& page) { page.sendBinary(getInfo(sessionID(5))); }},
        UnansweredCase{"EmptyBinary", [](PageClient& page) { page.sendBinary(""); }},
        UnansweredCase{"NotJSON", [](PageClient& page) { page.sendText("GET_INFO"); }},
        // A reply would mean the session had opened.
        UnansweredCase{"NestedTooDeep",
                       [](PageClient& page) {
                           // Apart from its depth this is a valid GET_INFO. The nested arrays lie
                           // inside the message's own objects, which add to the depth and take it
                           // past the limit.
                           page.sendText(message("GET_INFO", {{"sbSession", sessionID(11)},
                                                              {"host", "portal.example"},
                                                              {"extra", nestedArrays(maxMessageDepth)}}));
                       }},
        UnansweredCase{"EmptyText", [](PageClient& page) { page.sendText(""); }},
        UnansweredCase{"OpenEvent",
                       [](PageClient& page) { page.sendText(message("ON_OPEN_EVENT", nullptr)); }}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(Connections, PingIsAnsweredWithAPongOnly) {
    PageClient page = greetedPage();
    page.ping();
    // If the ping had caused a text reply, it would be read here in place of the answer. The pong
    // is checked afterwards, as the server deals with the ping before this request.
    EXPECT_EQ(page.request(message("GET_PROVIDERS", nullptr)), noSessionReply);
    EXPECT_TRUE(page.pongReceived());
}

// Every page does GET_INFO, chooses a provider of its own and reads it back, all at the same time.
TEST_F(Connections, FiftyPagesAtOnceKeepTheirOwnSessions) {
    constexpr unsigned count = 50;
    std::vector<PageClient> pages;
    for (unsigned i = 0; i < count; ++i) pages.push_back(greetedPage());
    ASSERT_TRUE(connectionCountBecomes(count));

    // Sized before the threads start: each thread then writes only to the elements at its own
    // index, so no lock is needed and nothing is reallocated.
    std::vector<std::optional<std::string>> infos(count), terminals(count), resumed(count);
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < count; ++i) {
        // `i` is captured by value, because the loop goes on changing it while the threads run.
        threads.emplace_back([&, i] {
            infos[i] = pages[i].request(getInfo(sessionID(i)));
            // The provider differs for each page: page 7 chooses 107 and must read back 107, so a
            // session shared or mixed up between pages would show. The second GET_INFO uses the
            // same session ID and therefore returns the stored choice, not the reply for a new
            // session.
            terminals[i] = pages[i].request(message("GET_TERMINALS", {{"providerId", 100 + i}}));
            resumed[i] = pages[i].request(getInfo(sessionID(i)));
        });
    }
    // The results are checked after the join, on the main thread, so none of them is read while it
    // is still being written.
    for (auto& thread : threads) thread.join();

    for (unsigned i = 0; i < count; ++i) {
        SCOPED_TRACE("page " + std::to_string(i));
        EXPECT_EQ(infos[i], newSessionReply);
        EXPECT_EQ(terminals[i], R"({"operation":"GET_TERMINALS","status":0,"payload":{"terminals":[]}})");
        EXPECT_EQ(resumed[i], R"({"operation":"GET_INFO","status":0,"payload":{"providerId":)" +
                                  std::to_string(100 + i) + "}}");
    }
    // Destroying the clients ends their connections, and the server has to forget all fifty.
    pages.clear();
    EXPECT_TRUE(connectionCountBecomes(0));
}

TEST_F(Connections, DestroyingTheServerEndsLiveConnections) {
    PageClient idle = greetedPage();
    PageClient busy = greetedPage();
    busy.sendText(getInfo(sessionID(6)));
    // Both pages are still open at this point, so the reads below must come back with an end of
    // connection.
    server_.destroy();
    // Either the reply made it out before the end or it did not; then the connection is gone.
    const auto reply = busy.read();
    if (reply) {
        EXPECT_EQ(busy.read(), std::nullopt);
    }
    EXPECT_EQ(idle.read(), std::nullopt);
}

// A card source that fails loses the connection it was asked for, and only that one.
TEST(FailingCardSource, DropsOnlyThatConnection) {
    // Declared before the server, whose card source refers to it, and atomic because that source
    // may be called on the server's threads.
    std::atomic<int> calls = 0;
    TestServer server(freeLoopbackPorts(1), [&calls]() -> std::shared_ptr<SmartBoxCard> {
        // The first call fails and the later ones succeed, so the first page is lost and the
        // second is served.
        if (calls++ == 0) throw std::runtime_error("no card source");
        return std::make_shared<FakeCard>();
    });
    const auto port = server.waitUntilListening();
    ASSERT_NE(port, 0);
    // Status 0 stands for no HTTP answer: the card source is asked before the handshake is
    // answered, so its failure leaves the page without one.
    EXPECT_EQ(PageClient::withOrigin(port).handshakeStatus(), 0u);
    PageClient page = PageClient::withOrigin(port);
    ASSERT_EQ(page.handshakeStatus(), 101u);
    EXPECT_EQ(page.read(), greeting());
    EXPECT_EQ(page.request(getInfo(sessionID(8))), newSessionReply);
}

// A page waits for the card inside GET_CERTIFICATES while another is served; the PIN is never logged.
TEST(SlowCard, HoldsUpOnlyItsOwnConnection) {
    // The gate holds the fake card inside its operation until `release`, which makes the overlap
    // of the two pages certain and not a matter of timing.
    const auto gate = std::make_shared<CardGate>();
    // Created before the server, so it covers the server's start as well.
    const LogCapture logLines;
    TestServer server(freeLoopbackPorts(1), fakeCards(gate));
    const auto port = server.waitUntilListening();
    ASSERT_NE(port, 0);
    // Eight digits that are unlikely to turn up by chance in a port, an identifier or a time, so
    // finding them in the output would mean the PIN was written there.
    const std::string pin = "80417395";
    StderrCapture log;

    PageClient waiting = PageClient::withOrigin(port);
    ASSERT_EQ(waiting.read(), greeting());
    ASSERT_EQ(waiting.request(getInfo(sessionID(9))), newSessionReply);
    ASSERT_EQ(
        waiting.request(message("GET_TERMINALS", {{"providerId", 3}})),
        R"({"operation":"GET_TERMINALS","status":0,"payload":{"terminals":[{"id":0,"name":"Virtual Reader"}]}})");
    waiting.sendText(message("GET_CERTIFICATES", {{"terminalId", 0}, {"pin", pin}}));
    // The second page connects only once the first is known to be inside the card; otherwise it
    // might be served before there was anything to wait for.
    ASSERT_TRUE(gate->waitUntilEntered());

    PageClient other = PageClient::withOrigin(port);
    EXPECT_EQ(other.read(), greeting());
    EXPECT_EQ(other.request(getInfo(sessionID(10))), newSessionReply);

    gate->release();
    EXPECT_EQ(waiting.read(), R"({"operation":"GET_CERTIFICATES","status":0,"payload":{"certificates":)"
                              R"([{"alias":"MUP-0F01","name":"Test Holder Sign"}]}})");
    // Confirms that the gate was opened by `release` and did not give up waiting by itself, which
    // would make the result above worthless.
    EXPECT_FALSE(gate->timedOut());
    // Reading the text ends the capture, so this comes after the replies have been received.
    EXPECT_EQ(log.text().find(pin), std::string::npos);
    for (const auto& line : logLines.lines()) EXPECT_EQ(line.message.find(pin), std::string::npos);
}

const std::string certificatesReply =
    R"({"operation":"GET_CERTIFICATES","status":0,"payload":{"certificates":)"
    R"([{"alias":"MUP-0F01","name":"Test Holder Sign"}]}})";

// A greeted page with a session and the card's reader chosen, ready to ask for certificates.
PageClient pageAtTheCard(std::uint16_t port, unsigned n) {
    // `n` selects the session ID, so pages opened with different numbers have sessions of their
    // own. Provider 3 is the one that lists the virtual reader as terminal 0, which
    // `getCertificates` then asks for.
    PageClient page = PageClient::withOrigin(port);
    EXPECT_EQ(page.read(), greeting());
    EXPECT_EQ(page.request(getInfo(sessionID(n))), newSessionReply);
    EXPECT_EQ(
        page.request(message("GET_TERMINALS", {{"providerId", 3}})),
        R"({"operation":"GET_TERMINALS","status":0,"payload":{"terminals":[{"id":0,"name":"Virtual Reader"}]}})");
    return page;
}

std::string getCertificates() {
    return message("GET_CERTIFICATES", {{"terminalId", 0}, {"pin", "1234"}});
}

// More pages wait on the card than the server has network threads; a new page is still greeted and
// answered. The card serves one operation at a time, and each page's replies keep its order.
TEST(SlowCard, PagesWaitingOnTheCardHoldNoNetworkThread) {
    const auto gate = std::make_shared<CardGate>();
    TestServer server(freeLoopbackPorts(1), fakeCards(gate));
    const auto port = server.waitUntilListening();
    ASSERT_NE(port, 0);

    constexpr unsigned waitingCount = 5;
    std::vector<PageClient> waiting;
    for (unsigned i = 0; i < waitingCount; ++i) {
        waiting.push_back(pageAtTheCard(port, i));
        waiting.back().sendText(getCertificates());
    }
    // Sent behind the card request: answered only after it.
    waiting.front().sendText(getInfo(sessionID(0)));
    // One request is now inside the card. The others wait for their turn, which the count of one
    // entry below confirms after the newcomer has been served.
    ASSERT_TRUE(gate->waitUntilEntered());

    PageClient newcomer = PageClient::withOrigin(port);
    EXPECT_EQ(newcomer.read(), greeting());
    EXPECT_EQ(newcomer.request(getInfo(sessionID(100))), newSessionReply);
    EXPECT_EQ(gate->entries(), 1u);

    gate->release();
    // The expected text is the same for each page, so the order in which the card takes the
    // waiting requests does not matter.
    for (auto& page : waiting) EXPECT_EQ(page.read(), certificatesReply);
    // The terminalId proves the order: after GET_TERMINALS alone, GET_INFO returns just the
    // provider, and it is GET_CERTIFICATES that names terminal 0. An answer given ahead of the
    // card request would lack it.
    EXPECT_EQ(waiting.front().read(),
              R"({"operation":"GET_INFO","status":0,"payload":{"terminalId":0,"providerId":3}})");
    // Each of the five requests entered the card once, and at no moment were two inside together.
    EXPECT_EQ(gate->entries(), waitingCount);
    EXPECT_EQ(gate->mostAtOnce(), 1u);
    EXPECT_FALSE(gate->timedOut());
}

// The server goes away while one page's request is inside the card and others wait for it: every page
// is closed at once, the waiting requests never reach the card, and the one inside ends normally.
TEST(SlowCard, DestroyingTheServerDropsCardWorkNotYetBegun) {
    const auto gate = std::make_shared<CardGate>();
    TestServer server(freeLoopbackPorts(1), fakeCards(gate));
    const auto port = server.waitUntilListening();
    ASSERT_NE(port, 0);
    std::vector<PageClient> waiting;
    for (unsigned i = 0; i < 3; ++i) {
        waiting.push_back(pageAtTheCard(port, i));
        waiting.back().sendText(getCertificates());
    }
    // Destruction must begin while a request is inside the card, so that there is both running and
    // waiting work to deal with.
    ASSERT_TRUE(gate->waitUntilEntered());

    // Runs on another thread because `destroy` may have to wait for the request inside the card,
    // and that one ends only when this thread releases the gate further down.
    auto destroyed = std::async(std::launch::async, [&server] { server.destroy(); });
    // Read before the gate is opened, which shows that the pages are closed without waiting for
    // the card.
    for (auto& page : waiting) EXPECT_EQ(page.read(), std::nullopt);
    gate->release();
    // Waits for the destruction to finish and passes on an exception from it. Only then is the
    // count of entries final: still one, although three pages had asked.
    destroyed.get();
    EXPECT_EQ(gate->entries(), 1u);
    EXPECT_FALSE(gate->timedOut());
}

}  // namespace
}  // namespace lumid::smartbox::test
