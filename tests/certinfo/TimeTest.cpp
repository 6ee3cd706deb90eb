// Validity times: UTCTime and GeneralizedTime, exactly as DER writes them, and nothing else.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "DERBuilder.hpp"
#include "lumid/certinfo/detail/DER.hpp"

namespace lumid::certinfo::test {
namespace {

using namespace std::chrono;
using detail::DER;

// Builds the expected instant from the calendar with std::chrono, so it doesn't lean on the parser
// under test.
constexpr sys_seconds at(year_month_day date, int hour, int minute, int second) {
    return sys_days{date} + hours{hour} + minutes{minute} + seconds{second};
}

struct TimeCase {
    const char* name;
    // The complete element, tag and length included, so a case can also be a wrong tag, no bytes
    // at all, or a broken element: 17 0D 32 34 announces 13 bytes and holds two.
    Bytes element;
    // Nothing means the element must be refused. Two-digit years fall in the window 1950 to 2049,
    // so 49 gives 2049 and 50 gives 1950; four-digit years need no window, so 19491231235959Z
    // stays in 1949.
    std::optional<sys_seconds> time;
};

// Holds no state; it exists to carry the case. Its tests are registered as Times/ReadTime, apart
// from the plain ReadTime test at the end.
class ReadTime : public ::testing::TestWithParam<TimeCase> {};

// One comparison covers both outcomes, as readTime reports a refusal with an empty optional. The
// text must match in full: 13 characters for UTCTime, 15 for GeneralizedTime, closing with an
// uppercase Z, with no fraction or offset. The calendar counts too: 20000229 passes, 19000229
// fails, and second 60 is refused. In utcNonASCII the byte B0 is the digit 0 with its top bit set,
// so a parser that dropped that bit would accept it.
TEST_P(ReadTime, ParsesTheWholeText) {
    DER validity{GetParam().element};
    EXPECT_EQ(detail::readTime(validity), GetParam().time);
}

INSTANTIATE_TEST_SUITE_P(
    Times, ReadTime,
    ::testing::Values(
        TimeCase{"utcLastOfWindow", utcTime("491231235959Z"), at(2049y / December / 31, 23, 59, 59)},
        TimeCase{"utcFirstOfWindow", utcTime("500101000000Z"), at(1950y / January / 1, 0, 0, 0)},
        TimeCase{"utcCentury", utcTime("000101000000Z"), at(2000y / January / 1, 0, 0, 0)},
        TimeCase{"utcLastOfCentury", utcTime("991231235959Z"), at(1999y / December / 31, 23, 59, 59)},
        TimeCase{"utcEveryField", utcTime("240229123456Z"), at(2024y / February / 29, 12, 34, 56)},
        TimeCase{"generalized", generalizedTime("20340228235959Z"), at(2034y / February / 28, 23, 59, 59)},
        TimeCase{"generalizedBeyondUTCWindow", generalizedTime("20500101000000Z"),
                 at(2050y / January / 1, 0, 0, 0)},
        TimeCase{"generalizedBeforeUTCWindow", generalizedTime("19491231235959Z"),
                 at(1949y / December / 31, 23, 59, 59)},
        TimeCase{"generalizedLastYear", generalizedTime("99991231235959Z"),
                 at(9999y / December / 31, 23, 59, 59)},
        TimeCase{"generalizedLeapDayOf2000", generalizedTime("20000229000000Z"),
                 at(2000y / February / 29, 0, 0, 0)},
        TimeCase{"generalizedFraction", generalizedTime("20240101000000.5Z"), std::nullopt},
        TimeCase{"generalizedWithoutZone", generalizedTime("20240101000000"), std::nullopt},
        TimeCase{"generalizedOffset", generalizedTime("20240101000000+0100"), std::nullopt},
        TimeCase{"generalizedWithoutSeconds", generalizedTime("202401010000Z"), std::nullopt},
        TimeCase{"generalizedYearZero", generalizedTime("00000101000000Z"), std::nullopt},
        TimeCase{"utcWithoutSeconds", utcTime("2401010000Z"), std::nullopt},
        TimeCase{"utcOffset", utcTime("240101000000+0100"), std::nullopt},
        TimeCase{"utcLowercaseZone", utcTime("240101000000z"), std::nullopt},
        TimeCase{"utcLeadingSpace", utcTime(" 240101000000Z"), std::nullopt},
        TimeCase{"utcTrailingSpace", utcTime("240101000000Z "), std::nullopt},
        TimeCase{"utcSign", utcTime("+40101000000Z"), std::nullopt},
        TimeCase{"utcLetterForDigit", utcTime("24O101000000Z"), std::nullopt},
        TimeCase{"utcNonASCII", tlv(0x17, bytesFromHex("32 34 30 31 30 31 30 30 30 30 30 B0 5A")),
                 std::nullopt},
        TimeCase{"utcTextUnderGeneralizedTag", generalizedTime("240101000000Z"), std::nullopt},
        TimeCase{"generalizedTextUnderUTCTag", utcTime("20240101000000Z"), std::nullopt},
        TimeCase{"monthZero", utcTime("240001000000Z"), std::nullopt},
        TimeCase{"monthThirteen", utcTime("241301000000Z"), std::nullopt},
        TimeCase{"dayZero", utcTime("240100000000Z"), std::nullopt},
        TimeCase{"dayThirtyOneInApril", utcTime("240431000000Z"), std::nullopt},
        TimeCase{"leapDayOfCommonYear", generalizedTime("20230229000000Z"), std::nullopt},
        TimeCase{"leapDayOf1900", generalizedTime("19000229000000Z"), std::nullopt},
        TimeCase{"hour24", utcTime("240101240000Z"), std::nullopt},
        TimeCase{"minute60", utcTime("240101006000Z"), std::nullopt},
        TimeCase{"leapSecond", utcTime("241231235960Z"), std::nullopt},
        TimeCase{"otherTag", tlv(0x04, octets("240101000000Z")), std::nullopt},
        TimeCase{"noElement", {}, std::nullopt},
        TimeCase{"brokenElement", bytesFromHex("17 0D 32 34"), std::nullopt}),
    CaseName{});

// A successful readTime moves the reader past the element it read, so the order of these calls
// matters: the first time, the second, then nothing because the input is used up.
TEST(ReadTime, ReadsTheValidityTimesInTurn) {
    DER validity{concat({utcTime("240229123456Z"), generalizedTime("20500101000000Z")})};
    EXPECT_EQ(detail::readTime(validity), at(2024y / February / 29, 12, 34, 56));
    EXPECT_EQ(detail::readTime(validity), at(2050y / January / 1, 0, 0, 0));
    EXPECT_EQ(detail::readTime(validity), std::nullopt);
}

}  // namespace
}  // namespace lumid::certinfo::test
