// What the service writes to the project's log: its lines, levels and category, and nothing on
// standard error.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ServerTestSupport.hpp"

namespace lumid::smartbox::test {
namespace {

using logging::LogLevel;

// One log line a case expects. The port is given by index because the real numbers are only picked
// when the test runs.
struct ExpectedLine {
    LogLevel level;
    std::size_t portIndex;  // into the ports the server tries
    const char* format;     // "%u" stands for that port; "*" at the end for anything
};

// The length of portTaken sets how many ports the server is given, so each portIndex in lines must
// be below it.
struct LogCase {
    const char* name;
    std::vector<bool> portTaken;
    std::vector<ExpectedLine> lines;
};

// Replaces the first "%u" only: with port 5000, "listener %u: *" becomes "listener 5000: *".
std::string expectedText(const char* format, std::uint16_t port) {
    std::string text = format;
    if (const auto at = text.find("%u"); at != std::string::npos) text.replace(at, 2, std::to_string(port));
    return text;
}

// With a final "*" the text before it must be a prefix; any other pattern must match in full.
bool matches(const std::string& text, const std::string& pattern) {
    if (pattern.ends_with('*')) return text.starts_with(pattern.substr(0, pattern.size() - 1));
    return text == pattern;
}

class ServiceLog : public ::testing::TestWithParam<LogCase> {};

TEST_P(ServiceLog, GoesToTheLogFacilityUnderItsCategory) {
    const auto& c = GetParam();
    const auto ports = freeLoopbackPorts(c.portTaken.size());
    // Lives until the test ends, so the taken ports stay blocked during the whole search.
    std::vector<std::unique_ptr<PortBlocker>> blockers;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        if (c.portTaken[i]) blockers.push_back(std::make_unique<PortBlocker>(ports[i]));
    }
    ::testing::internal::CaptureStderr();
    std::vector<LogCapture::Line> lines;
    {
        const LogCapture log;
        {
            // The inner scope destroys the server before the lines are copied, so whatever it logs
            // while stopping counts too.
            TestServer server(ports);
            // Listening or unavailable: the port search has ended either way.
            server.waitUntilListening();
        }
        lines = log.lines();
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    // Stops the test on a different count, since the loop indexes both lists together.
    ASSERT_EQ(lines.size(), c.lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE("line " + std::to_string(i) + ": " + lines[i].message);
        EXPECT_EQ(lines[i].level, c.lines[i].level);
        EXPECT_EQ(lines[i].category, "smartbox");
        EXPECT_TRUE(matches(lines[i].message, expectedText(c.lines[i].format, ports[c.lines[i].portIndex])));
    }
}

// With all ports taken, exactly one error per port is expected and no further line for the failed
// search.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceLog,
    ::testing::Values(
        LogCase{"FirstPortFree", {false, false}, {{LogLevel::info, 0, "SmartBox sluša na %u"}}},
        LogCase{"FirstPortTaken",
                {true, false},
                {{LogLevel::error, 0, "listener %u: *"}, {LogLevel::info, 1, "SmartBox sluša na %u"}}},
        LogCase{"AllPortsTaken",
                {true, true},
                {{LogLevel::error, 0, "listener %u: *"}, {LogLevel::error, 1, "listener %u: *"}}}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace lumid::smartbox::test
