// The two date texts: the card's own eight-digit dates, and date values in the local time zone.
#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "TestSupport.hpp"
#include "lumid/monitor/CardHolder.hpp"

namespace lumid::monitor {
namespace {

using namespace std::chrono;
using card::test::CaseName;

// Checks two functions that write dates as "DD.MM.YYYY.". cardDateText works on text alone and
// hands back whatever is not eight digits, so its cases need no setup. displayDateStyle turns a
// moment into a local day, so each of its cases first sets TZ through a TimeZone object, which
// must outlive the call.
struct CardDateCase {
    std::string name;
    std::string text;
    std::string shown;
};

class CardDate : public ::testing::TestWithParam<CardDateCase> {};

TEST_P(CardDate, Text) {
    EXPECT_EQ(cardDateText(GetParam().text), GetParam().shown);
}

// Only the form is checked, so "99999999" becomes "99.99.9999.". A zero as the fifth digit, where
// the year starts, means an unknown date.
INSTANTIATE_TEST_SUITE_P(
    Cases, CardDate,
    ::testing::Values(CardDateCase{"EightDigits", "15032024", "15.03.2024."},
                      CardDateCase{"NotCheckedAgainstTheCalendar", "99999999", "99.99.9999."},
                      CardDateCase{"YearStartingWithZero", "15030985", "nije poznat"},
                      CardDateCase{"AllZeros", "00000000", "nije poznat"},
                      CardDateCase{"MonthStartingWithZero", "01011990", "01.01.1990."},
                      CardDateCase{"SevenDigits", "1503202", "1503202"},
                      CardDateCase{"NineDigits", "150320245", "150320245"},
                      CardDateCase{"LetterAmongEight", "1503202a", "1503202a"},
                      CardDateCase{"AlreadyDotted", "15.03.2024.", "15.03.2024."},
                      CardDateCase{"EightLettersWithTwoBytesEach", "ČĆŽŠĐčćž", "ČĆŽŠĐčćž"},
                      CardDateCase{"Empty", "", ""}),
    CaseName{});

// Sets TZ for its lifetime and puts the previous value back.
class TimeZone {
public:
    // The old value is copied before setenv, which may invalidate the pointer from getenv. There
    // is no tzset here, so displayDateStyle has to notice the new zone itself.
    explicit TimeZone(const std::string& zone) {
        if (const char* current = std::getenv("TZ")) saved_ = current;
        setenv("TZ", zone.c_str(), 1);
    }
    ~TimeZone() {
        // An unset TZ and an empty one mean different things, so a variable that was not there is
        // removed again.
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;

private:
    std::optional<std::string> saved_;
};

// POSIX zone rules, so the cases need no time zone database.
const std::string utc = "UTC0";
// POSIX offsets count westward: "CET-1" is one hour ahead of UTC, and "<-10>10" below is ten hours
// behind.
const std::string centralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";
const std::string tenHoursBehind = "<-10>10";

struct DisplayCase {
    std::string name;
    std::string zone;
    system_clock::time_point date;
    std::string shown;
};

class DisplayDate : public ::testing::TestWithParam<DisplayCase> {};

// The cases run one after another in one process, each in another zone, so a zone read only once
// would show.
TEST_P(DisplayDate, InTheZoneOfTheMoment) {
    const auto& c = GetParam();
    const TimeZone zone(c.zone);
    EXPECT_EQ(displayDateStyle(c.date), c.shown);
}

// 22:30 UTC on 30 June is 00:30 on 1 July in summer time, while 21:30 is still 23:30 the same day.
// Half a second before 1970 must round down; cutting towards zero would give 01.01.1970.
INSTANTIATE_TEST_SUITE_P(
    Cases, DisplayDate,
    ::testing::Values(
        DisplayCase{"Utc", utc, sys_days{2026y / December / 16} + 12h, "16.12.2026."},
        DisplayCase{"TwoDigitDayAndMonth", utc, sys_days{2026y / March / 5}, "05.03.2026."},
        DisplayCase{"WinterNewYearAhead", centralEurope, sys_days{2026y / December / 31} + 23h + 30min,
                    "01.01.2027."},
        DisplayCase{"SummerTimeTwoHoursAhead", centralEurope, sys_days{2026y / June / 30} + 22h + 30min,
                    "01.07.2026."},
        DisplayCase{"SummerTimeSameDay", centralEurope, sys_days{2026y / June / 30} + 21h + 30min,
                    "30.06.2026."},
        DisplayCase{"BehindUtc", tenHoursBehind, sys_days{2027y / January / 1} + 5h, "31.12.2026."},
        DisplayCase{"JustBefore1970", utc, sys_days{1970y / January / 1} - 500ms, "31.12.1969."}),
    CaseName{});

}  // namespace
}  // namespace lumid::monitor
