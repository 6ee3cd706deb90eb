// The port search: the first usable port of the list, on the loopback interface only, and the states
// the owner sees on the way.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <thread>

#include "ServerTestSupport.hpp"

namespace lumid::smartbox::test {
namespace {

TEST(PortSearch, ListensOnTheFirstPortAfterAnnouncingIt) {
    const auto ports = freeLoopbackPorts(2);
    TestServer server(ports);
    ASSERT_EQ(server.waitUntilListening(), ports[0]);
    EXPECT_EQ(server.states().states(), (std::vector{State::starting(), State::listening(ports[0])}));
    // Reported from the server's own threads, never from the caller's.
    for (const auto& thread : server.states().threads()) EXPECT_NE(thread, std::this_thread::get_id());
}

TEST(PortSearch, BindsTheLoopbackAddressOnly) {
    const auto ports = freeLoopbackPorts(1);
    TestServer server(ports);
    ASSERT_EQ(server.waitUntilListening(), ports[0]);
    EXPECT_TRUE(acceptsConnections("127.0.0.1", ports[0]));
    // Another loopback address reaches a socket bound to every interface, but not one bound to 127.0.0.1.
    EXPECT_FALSE(acceptsConnections("127.0.0.2", ports[0]));
}

TEST(PortSearch, BusyPortIsSkippedAndEveryAttemptAnnounced) {
    const auto ports = freeLoopbackPorts(3);
    const PortBlocker otherProgram(ports[0]);
    TestServer server(ports);
    ASSERT_EQ(server.waitUntilListening(), ports[1]);
    EXPECT_EQ(server.states().states(),
              (std::vector{State::starting(), State::starting(), State::listening(ports[1])}));
}

TEST(PortSearch, AllPortsBusyMakesTheServiceUnavailable) {
    const auto ports = freeLoopbackPorts(3);
    const PortBlocker first(ports[0]);
    const PortBlocker second(ports[1]);
    const PortBlocker third(ports[2]);
    TestServer server(ports);
    ASSERT_EQ(server.waitUntilListening(), 0);
    const std::string reason = "Portovi " + std::to_string(ports[0]) + ", " + std::to_string(ports[1]) +
                               ", " + std::to_string(ports[2]) + " su zauzeti.";
    EXPECT_EQ(server.states().states(), (std::vector{State::starting(), State::starting(), State::starting(),
                                                     State::unavailable(reason)}));
}

// Another program held every port and lets one go while the app runs: the service comes up on it
// without a restart, and the state stays unavailable until then, so the hint does not flicker.
TEST(PortSearch, IsRepeatedUntilAPortIsFreed) {
    const auto ports = freeLoopbackPorts(2);
    std::optional<PortBlocker> first(std::in_place, ports[0]);
    const PortBlocker second(ports[1]);
    SmartBoxServer::Settings settings{allowedOrigin, ports};
    settings.portRetryPause = std::chrono::milliseconds(5);
    settings.longestPortRetryPause = std::chrono::milliseconds(40);
    StateLog states;
    SmartBoxServer server(fakeCards(), states.recorder(), settings);
    server.start();
    ASSERT_TRUE(states.waitUntilSettled());
    ASSERT_EQ(states.states().back().kind, State::Kind::unavailable);
    // Several searches pass meanwhile; none is seen.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(states.states().size(), 3u);

    first.reset();
    ASSERT_TRUE(eventually([&] { return states.states().back() == State::listening(ports[0]); }));
    const auto all = states.states();
    EXPECT_EQ(std::count_if(all.begin(), all.end(),
                            [](const State& state) { return state.kind == State::Kind::unavailable; }),
              1);
    EXPECT_EQ(all.size(), 4u);
    auto page = PageClient::withOrigin(ports[0]);
    EXPECT_EQ(page.read(), greeting());
}

}  // namespace
}  // namespace lumid::smartbox::test
