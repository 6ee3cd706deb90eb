// The signing service the monitor runs: its state on the main thread, and the reader its sessions use.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "MonitorFixture.hpp"
#include "ServerTestSupport.hpp"
#include "TemporaryHome.hpp"

namespace lumid::monitor::test {
namespace {

using Status = CardMonitor::Status;
using State = smartbox::SmartBoxServer::State;
using smartbox::test::PageClient;

bool listening(const CardMonitor& monitor) {
    return monitor.smartBox().kind == State::Kind::listening;
}

// A portal page connected to the monitor's service, with a session.
PageClient openPage(std::uint16_t port) {
    auto page = PageClient::withOrigin(port);
    EXPECT_EQ(page.handshakeStatus(), 101u);
    EXPECT_TRUE(page.read()) << "greeting";
    EXPECT_EQ(page.request(smartbox::test::getInfo(smartbox::test::sessionID(1))),
              R"({"operation":"GET_INFO","status":0,"payload":{}})");
    return page;
}

// The card readers the page is offered.
std::vector<std::string> terminals(PageClient& page) {
    const auto reply = page.request(smartbox::test::message("GET_TERMINALS", {{"providerId", 3}}));
    if (!reply) {
        ADD_FAILURE() << "no reply";
        return {};
    }
    const auto json = nlohmann::json::parse(*reply);
    std::vector<std::string> names;
    for (const auto& terminal : json.at("payload").at("terminals")) names.push_back(terminal.at("name"));
    return names;
}

TEST_F(MonitorTest, SigningServiceStateIsPublished) {
    auto& monitor = start();
    ASSERT_TRUE(waitUntil([&] { return listening(monitor); }));
    EXPECT_EQ(monitor.smartBox(), State::listening(smartBoxPorts_[0]));
}

TEST_F(MonitorTest, SigningServiceSettingsDefaultToTheEnvironments) {
    const ScopedEnvironment ports("LUMID_SMARTBOX_PORTS", std::to_string(smartBoxPorts_[1]));
    smartBoxSettings_ = std::nullopt;
    auto& monitor = start();
    ASSERT_TRUE(waitUntil([&] { return monitor.smartBox().kind != State::Kind::starting; }));
    EXPECT_EQ(monitor.smartBox(), State::listening(smartBoxPorts_[1]));
}

// Another program holds every port when the app starts and lets one go later: the app shows the
// service unavailable meanwhile, then listening, without a restart.
TEST_F(MonitorTest, SigningServiceComesUpOnceAPortIsFreed) {
    std::vector<std::unique_ptr<smartbox::test::PortBlocker>> otherProgram;
    for (const auto port : smartBoxPorts_)
        otherProgram.push_back(std::make_unique<smartbox::test::PortBlocker>(port));
    smartBoxSettings_->portRetryPause = std::chrono::milliseconds(5);
    smartBoxSettings_->longestPortRetryPause = std::chrono::milliseconds(40);
    auto& monitor = start();
    ASSERT_TRUE(waitUntil([&] { return monitor.smartBox().kind == State::Kind::unavailable; }));

    otherProgram[1].reset();
    ASSERT_TRUE(waitUntil([&] { return listening(monitor); }));
    EXPECT_EQ(monitor.smartBox(), State::listening(smartBoxPorts_[1]));
}

TEST_F(MonitorTest, SigningServiceRunsWithoutSmartCardAccess) {
    auto& monitor = start(nullptr);
    ASSERT_TRUE(waitUntil([&] { return listening(monitor); }));
    EXPECT_EQ(monitor.status(), Status::noAccess());
    auto page = openPage(monitor.smartBox().port);
    EXPECT_TRUE(terminals(page).empty());
}

TEST_F(MonitorTest, SigningSessionsUseTheMonitorsReader) {
    const auto first = readers_->addReader("Reader A");
    auto& monitor = start();
    ASSERT_TRUE(waitUntil([&] { return listening(monitor); }));
    auto page = openPage(monitor.smartBox().port);
    EXPECT_TRUE(terminals(page).empty()) << "an empty reader";

    insertAndRead(*first);
    EXPECT_EQ(terminals(page), std::vector<std::string>{"Reader A"});

    // The list loses the reader: sessions find no card at once, though the slot reported nothing.
    readers_->announceNames({});
    settle();
    EXPECT_TRUE(terminals(page).empty());

    const auto second = readers_->addReader("Reader B");
    second->insert(makeCard());
    settle();
    EXPECT_EQ(terminals(page), std::vector<std::string>{"Reader B"});

    // A reader without a slot takes the old one away too.
    readers_->announceNames({"Gone Reader"});
    settle();
    EXPECT_TRUE(terminals(page).empty());
}

}  // namespace
}  // namespace lumid::monitor::test
