/*
 * Checks how log lines reach the installed sink and how sinks are swapped. The sink is state
 * shared by the whole process, so the fixture installs a recorder before each test and puts the
 * earlier sink back afterwards. Log calls then land in a vector that the tests compare as a whole,
 * which checks order and count along with the content.
 */
#include "lumid/base/Log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumid::logging {
namespace {

struct Line {
    LogLevel level;
    std::string category;
    std::string message;

    bool operator==(const Line&) const = default;
};

// Puts the sink that was there before back, whatever the test did.
class LogSinkTest : public testing::Test {
protected:
    void SetUp() override { previous_ = setLogSink(recorder(lines_)); }
    void TearDown() override { setLogSink(previous_); }

    static LogSink recorder(std::vector<Line>& into) {
        // The vector is captured by reference, so it must outlive every call made through this
        // sink.
        return [&into](LogLevel level, std::string_view category, std::string_view message) {
            // The views are copied into strings because the recorded lines are compared after the
            // log call has returned.
            into.push_back({level, std::string(category), std::string(message)});
        };
    }

    std::vector<Line> lines_;
    LogSink previous_;
};

TEST_F(LogSinkTest, TheSinkReceivesEveryLineWithItsLevelAndCategory) {
    log(LogLevel::info, "token", "one");
    log(LogLevel::notice, "pin", "two");
    log(LogLevel::error, "ca", "");
    EXPECT_EQ(lines_, (std::vector<Line>{{LogLevel::info, "token", "one"},
                                         {LogLevel::notice, "pin", "two"},
                                         {LogLevel::error, "ca", ""}}));
}

TEST_F(LogSinkTest, ReplacingTheSinkReturnsThePreviousOne) {
    std::vector<Line> second;
    LogSink first = setLogSink(recorder(second));
    log(LogLevel::info, "token", "to the second");
    ASSERT_TRUE(first);
    // Calling the returned sink directly bypasses the installed one, so this line lands in lines_
    // and leaves second with its single entry.
    first(LogLevel::info, "token", "through the returned sink");
    EXPECT_EQ(second, (std::vector<Line>{{LogLevel::info, "token", "to the second"}}));
    EXPECT_EQ(lines_, (std::vector<Line>{{LogLevel::info, "token", "through the returned sink"}}));
}

TEST_F(LogSinkTest, AnEmptySinkRestoresTheDefaultAndLinesNoLongerReachTheOldSink) {
    const LogSink replaced = setLogSink({});
    log(LogLevel::notice, "token", "to syslog");
    EXPECT_TRUE(lines_.empty());
    // The default is a real sink, handed back like any other.
    const LogSink fallback = setLogSink(recorder(lines_));
    EXPECT_TRUE(fallback);
    // This is the recorder installed by SetUp, still callable after it was replaced.
    EXPECT_TRUE(replaced);
}

}  // namespace
}  // namespace lumid::logging
