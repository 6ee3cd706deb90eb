/*
 * Checks the rule that decides whether a PIN change may be submitted, as a table of entries passed
 * to canSubmit. No card or reader is involved: each row holds three typed strings and the expected
 * answer, and the single test body runs once per row.
 */
#include <gtest/gtest.h>

#include <string>

#include "lumid/monitor/PINChange.hpp"

namespace lumid::monitor {
namespace {

// The three fields as typed, and whether the change may go ahead with them. `name` ends up in the
// test's name, so it must stay alphanumeric and unique.
struct EntryCase {
    std::string name;
    std::string oldPIN;
    std::string newPIN;
    std::string confirmPIN;
    bool enabled;
};

class PINEntry : public ::testing::TestWithParam<EntryCase> {};

TEST_P(PINEntry, EnablesTheChangeOnlyForAValidEntry) {
    const auto& entry = GetParam();
    EXPECT_EQ(canSubmit(entry.oldPIN, entry.newPIN, entry.confirmPIN), entry.enabled);
}

// New PINs of 4 and 8 digits pass, 3 and 9 fail, which pins both ends of the range. In the refused
// rows the confirmation equals the new PIN except in ConfirmationDiffers, so the mismatch cannot
// hide the reason under test. NonASCIIDigit is 4 characters or 5 UTF-8 bytes, within the range
// either way, so its length cannot be what refuses it.
INSTANTIATE_TEST_SUITE_P(Cases, PINEntry,
                         ::testing::Values(EntryCase{"FourDigits", "1234", "5678", "5678", true},
                                           EntryCase{"EightDigits", "1234", "12345678", "12345678", true},
                                           EntryCase{"ThreeDigits", "1234", "567", "567", false},
                                           EntryCase{"NineDigits", "1234", "123456789", "123456789", false},
                                           EntryCase{"Letter", "1234", "56a8", "56a8", false},
                                           EntryCase{"NonASCIIDigit", "1234",
                                                     "12\u0663"
                                                     "4",
                                                     "12\u0663"
                                                     "4",
                                                     false},
                                           EntryCase{"ConfirmationDiffers", "1234", "5678", "5679", false},
                                           EntryCase{"NoCurrentPIN", "", "5678", "5678", false},
                                           // The current PIN's form is the card's to judge.
                                           EntryCase{"ShortCurrentPIN", "1", "5678", "5678", true}),
                         [](const auto& testCase) { return testCase.param.name; });

}  // namespace
}  // namespace lumid::monitor
