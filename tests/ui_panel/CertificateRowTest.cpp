// A certificate row: what it calls the certificate, its validity badge around the 60-day warning and
// the end, and its tooltip in the user's date format.
#include <gtest/gtest.h>

#include "MonitorTestSupport.hpp"
#include "PanelPrinting.hpp"

namespace lumid::ui::panel {
namespace {

using namespace std::chrono;

// 23:30 in UTC is already the next day in Belgrade, the tests' time zone.
constexpr sys_seconds lateEvening = sys_days{year{2031} / 6 / 9} + 23h + 30min;

// The test PKI's certificate of `role`, valid until `notAfter`.
card::CardCertificate certificateUntil(sim::PKIRole role, sys_seconds notAfter) {
    // Both certificates get the same validity period, so the end date does not depend on the role;
    // the role only selects which certificate's DER comes back. The holder's other fields keep
    // their defaults, which is where the name in the expected tooltips comes from.
    sim::CertificateHolder holder;
    holder.authValidity = {sys_days{year{2021} / 1 / 1}, notAfter};
    holder.signValidity = holder.authValidity;
    const auto pki = monitor::test::sharedPKI().withHolder(holder);
    return {bytesFromHex("71 02"), std::nullopt, pki.certificateDER(role)};
}

// A certificate whose DER yields neither a name nor an end date. The suites below pin the fallback
// for each: an empty badge, the plain word "Sertifikat" as the tooltip, and the login kind.
card::CardCertificate unreadable() {
    return {bytesFromHex("71 02"), std::nullopt, bytesFromHex("30 03 02 01 00")};
}

struct BadgeCase {
    std::string name;
    // Positive values lie before the end and negative ones after it: the test subtracts this from
    // the end, so seconds{-1} puts now one second past it.
    seconds beforeEnd;  // now, counted back from the certificate's end
    ValidityBadge expected;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in
// failures instead of dumping the struct's bytes. It has to stay in the namespace of BadgeCase.
void PrintTo(const BadgeCase& test, std::ostream* out) {
    *out << test.name;
}

class Badge : public ::testing::TestWithParam<BadgeCase> {};

// The certificate's end stays fixed and only now moves, so the badge's date is the same in all the
// expiring cases.
TEST_P(Badge, FromTheEndOfValidity) {
    const auto certificate = certificateUntil(sim::PKIRole::auth, lateEvening);
    EXPECT_EQ(validityBadge(certificate, lateEvening - GetParam().beforeEnd), GetParam().expected);
}

// The end date in the badge is the local day, numeric.
const ValidityBadge expiring{"Ističe 10.06.2031.", ColourRole::orange};

// Sixty days are 60 × 86,400 = 5,184,000 seconds, and both limits are pinned to the second.
// Exactly sixty days left is still green and 5,183,999 seconds turns orange; the end itself, with
// zero seconds left, is still orange, and red starts one second later. The end at 23:30 UTC on 9
// June is 01:30 on 10 June in Belgrade, hence the 10th in the badge.
INSTANTIATE_TEST_SUITE_P(
    Times, Badge,
    ::testing::Values(BadgeCase{"YearsAhead", days{3 * 365}, {"Važeći", ColourRole::green}},
                      BadgeCase{"ExactlySixtyDays", seconds{5'184'000}, {"Važeći", ColourRole::green}},
                      BadgeCase{"OneSecondLessThanSixtyDays", seconds{5'183'999}, expiring},
                      BadgeCase{"OneSecondLeft", seconds{1}, expiring},
                      BadgeCase{"AtTheEnd", seconds{0}, expiring},
                      BadgeCase{"OneSecondPast", seconds{-1}, {"Istekao", ColourRole::red}},
                      BadgeCase{"YearsPast", -days{3 * 365}, {"Istekao", ColourRole::red}}),
    [](const auto& test) { return test.param.name; });

// With no end date there is nothing to compare now with, so the system clock can be used here
// without making the result depend on the day of the run.
TEST(Badge, WithoutAnEndIsEmpty) {
    EXPECT_EQ(validityBadge(unreadable(), system_clock::now()), (ValidityBadge{"", ColourRole::secondary}));
}

struct TooltipCase {
    std::string name;
    card::CardCertificate certificate;
    std::string expected;
};

void PrintTo(const TooltipCase& test, std::ostream* out) {
    *out << test.name;
}

class Tooltip : public ::testing::TestWithParam<TooltipCase> {};

TEST_P(Tooltip, NameThenTheEndInTheUsersFormat) {
    EXPECT_EQ(certificateTooltip(GetParam().certificate), GetParam().expected);
}

// GoogleTest evaluates these values while it registers the tests, but the tooltip is formatted
// later, in the test body. The second case ends at noon UTC, which is the same day in Belgrade, as
// a contrast to the first, where the day changes.
INSTANTIATE_TEST_SUITE_P(Certificates, Tooltip,
                         ::testing::Values(
                             // German long dates (the tests' LC_TIME), on the local day.
                             TooltipCase{"Auth", certificateUntil(sim::PKIRole::auth, lateEvening),
                                         "PETAR PETROVIĆ 123456789 Auth\nVaži do Dienstag, 10. Juni 2031"},
                             TooltipCase{
                                 "SignEndingAtNoon",
                                 certificateUntil(sim::PKIRole::sign, sys_days{year{2034} / 3 / 15} + 12h),
                                 "PETAR PETROVIĆ 123456789 Sign\nVaži do Mittwoch, 15. März 2034"},
                             TooltipCase{"Unreadable", unreadable(), "Sertifikat"}),
                         [](const auto& test) { return test.param.name; });

// The expected kind is a pair: the row's label, then the name of its icon.
struct KindCase {
    std::string name;
    card::CardCertificate certificate;
    CertificateKind expected;
};

void PrintTo(const KindCase& test, std::ostream* out) {
    *out << test.name;
}

class Kind : public ::testing::TestWithParam<KindCase> {};

TEST_P(Kind, SigningOrLogin) {
    EXPECT_EQ(certificateKind(GetParam().certificate), GetParam().expected);
}

// The unreadable certificate must give the same pair as the login certificate; only one recognised
// as a signing certificate gets the signing label.
INSTANTIATE_TEST_SUITE_P(
    Certificates, Kind,
    ::testing::Values(KindCase{"Sign",
                               certificateUntil(sim::PKIRole::sign, lateEvening),
                               {"Potpisivanje dokumenata", "signature"}},
                      KindCase{"Auth",
                               certificateUntil(sim::PKIRole::auth, lateEvening),
                               {"Prijava na portale", "person.badge.key"}},
                      KindCase{"Unreadable", unreadable(), {"Prijava na portale", "person.badge.key"}}),
    [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace lumid::ui::panel
