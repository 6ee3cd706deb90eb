// The release of a channel: a sensitive card is reset inside a session of the releasing channel,
// never after it, and only at release.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lumid/card/SmartCard.hpp"
#include "TestSupport.hpp"

namespace lumid::card::test {
namespace {

using Events = std::vector<std::string>;

// A backend that writes down its sessions and how each ended, into a log that outlives it.
class RecordingCard final : public SmartCard {
public:
    RecordingCard(std::shared_ptr<Events> events, bool sessionAvailable)
        : events_(std::move(events)), sessionAvailable_(sessionAvailable) {}
    ~RecordingCard() override { events_->push_back(resetIfSensitive() ? "released" : "released unreset"); }

    void closeAccess() { sessionAvailable_ = false; }

protected:
    Bytes transmit(ByteView) override { return {0x90, 0x00}; }
    void beginSession() override {
        if (!sessionAvailable_) throw TransmissionError("no session");
        events_->push_back("begin");
    }
    void endSession(SessionEnd end) noexcept override {
        events_->push_back(end == SessionEnd::resetCard ? "end with reset" : "end");
    }

private:
    std::shared_ptr<Events> events_;
    bool sessionAvailable_;
};

struct ReleaseCase {
    const char* name;
    bool sensitive;
    int sessionsBefore;      // sessions the channel runs before it is released
    bool sessionAtRelease;   // whether the release can still take a session
    Events expected;
};

class Release : public ::testing::TestWithParam<ReleaseCase> {};

TEST_P(Release, ResetsOnlyASensitiveCardAndOnlyInsideItsOwnSession) {
    const auto& c = GetParam();
    const auto events = std::make_shared<Events>();
    {
        RecordingCard card(events, true);
        card.setSensitive(c.sensitive);
        for (int i = 0; i < c.sessionsBefore; ++i) card.withSession([] {});
        if (!c.sessionAtRelease) card.closeAccess();
    }
    EXPECT_EQ(*events, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Release,
    ::testing::Values(
        ReleaseCase{"plainChannel", false, 0, true, {"released"}},
        ReleaseCase{"plainChannelAfterSessions", false, 2, true, {"begin", "end", "begin", "end", "released"}},
        ReleaseCase{"sensitiveChannel", true, 0, true, {"begin", "end with reset", "released"}},
        // A login kept across sessions survives them; only the release forgets it.
        ReleaseCase{"sensitiveChannelAfterSessions",
                    true,
                    2,
                    true,
                    {"begin", "end", "begin", "end", "begin", "end with reset", "released"}},
        // The backend is told, so it can still make the card forget the PIN its own way.
        ReleaseCase{"sensitiveChannelWithoutSession", true, 0, false, {"released unreset"}}),
    CaseName{});

}  // namespace
}  // namespace lumid::card::test
