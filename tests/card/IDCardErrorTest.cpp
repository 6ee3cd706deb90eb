// The error kinds, their payloads and their exact Serbian texts.
#include <gtest/gtest.h>

#include <cstring>

#include "TestSupport.hpp"
#include "lumid/card/IDCardError.hpp"

namespace lumid::card::test {
namespace {

using Kind = IDCardError::Kind;

// Each row pairs a factory's result with everything that must be readable from it, so a new error
// kind needs a row here to have its wording pinned.
struct TextCase {
    const char* name;
    IDCardError error;
    Kind kind;
    const char* text;
};

class ErrorDescription : public ::testing::TestWithParam<TextCase> {};

// errorDescription() and what() must give the same text. what() yields a C string, so it is
// compared with EXPECT_STREQ; EXPECT_EQ would compare two pointers.
TEST_P(ErrorDescription, IsTheFixedSerbianText) {
    const auto& c = GetParam();
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.errorDescription(), c.text);
    EXPECT_STREQ(c.error.what(), c.text);
}

// The three status rows fix the number format: 0x6a8f must print as 0x6A8F in upper case, and
// 0x0001 keeps its leading zeros to fill four digits. pinIncorrect has two texts, and the sentence
// about remaining attempts appears only when a count was given. gtest requires the names made by
// CaseName to be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ErrorDescription,
    ::testing::Values(TextCase{"status", IDCardError::status(0x6A82, "select"), Kind::status,
                               "Kartica je vratila grešku 0x6A82 (select)."},
                      TextCase{"statusUpperCaseHex", IDCardError::status(0x6a8f, "PSO sign"), Kind::status,
                               "Kartica je vratila grešku 0x6A8F (PSO sign)."},
                      TextCase{"statusFourDigits", IDCardError::status(0x0001, "MSE set"), Kind::status,
                               "Kartica je vratila grešku 0x0001 (MSE set)."},
                      TextCase{"malformed", IDCardError::malformed("fajl bez veličine"), Kind::malformed,
                               "Neispravni podaci na kartici: fajl bez veličine."},
                      TextCase{"pinIncorrect", IDCardError::pinIncorrect(std::nullopt), Kind::pinIncorrect,
                               "Pogrešan PIN."},
                      TextCase{"pinIncorrectWithCount", IDCardError::pinIncorrect(12), Kind::pinIncorrect,
                               "Pogrešan PIN. Preostalo pokušaja: 12."},
                      TextCase{"unsupportedCard", IDCardError::unsupportedCard(), Kind::unsupportedCard,
                               "Kartica nije podržana (nije Gemalto lična karta MUP-a)."},
                      TextCase{"pinFormat", IDCardError::pinFormat(), Kind::pinFormat,
                               "PIN mora imati od 4 do 8 cifara."},
                      TextCase{"pinBlocked", IDCardError::pinBlocked(), Kind::pinBlocked,
                               "PIN je blokiran. Deblokada se radi u policijskoj upravi."},
                      TextCase{"authenticationNeeded", IDCardError::authenticationNeeded(),
                               Kind::authenticationNeeded, "Potreban je PIN."}),
    CaseName{});

// The expected bytes are written as escapes so the check does not depend on how the compiler reads
// accented letters in this source.
TEST(IDCardError, TextsAreUTF8) {
    // "š" and "ž" as UTF-8, not as a legacy code page.
    EXPECT_NE(IDCardError::status(0x6A82, "read").errorDescription().find("gre\xC5\xA1ku"),
              std::string::npos);
    // The literal is split after \xBE because a hex escape takes every hex digit that follows, and
    // the "a" of "ana" would be read as part of it.
    EXPECT_NE(IDCardError::unsupportedCard().errorDescription().find("podr\xC5\xBE"
                                                                     "ana"),
              std::string::npos);
}

// Accessors that do not apply to a kind still answer: a status error has no remaining attempts,
// and a malformed error reports status word 0.
TEST(IDCardError, CarriesItsPayload) {
    const auto status = IDCardError::status(0x6985, "eid read");
    EXPECT_EQ(status.statusWord(), 0x6985);
    EXPECT_EQ(status.context(), "eid read");
    EXPECT_EQ(status.remainingAttempts(), std::nullopt);

    const auto malformed = IDCardError::malformed("indeks");
    EXPECT_EQ(malformed.message(), "indeks");
    EXPECT_EQ(malformed.statusWord(), 0);

    EXPECT_EQ(IDCardError::pinIncorrect(3).remainingAttempts(), 3);
    EXPECT_EQ(IDCardError::pinIncorrect(std::nullopt).remainingAttempts(), std::nullopt);
}

// Catching by const reference keeps the thrown object whole, so what() still gives the full
// Serbian text through the base class.
TEST(IDCardError, IsCaughtAsStdException) {
    try {
        throw IDCardError::pinBlocked();
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "PIN je blokiran. Deblokada se radi u policijskoj upravi.");
    }
}

}  // namespace
}  // namespace lumid::card::test
