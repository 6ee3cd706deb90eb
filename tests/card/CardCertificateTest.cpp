// The facts derived from a card certificate's DER.
#include <gtest/gtest.h>

#include <chrono>

#include <openssl/x509.h>

#include "TestCertificates.hpp"
#include "TestSupport.hpp"
#include "lumid/card/CardCertificate.hpp"

namespace lumid::card::test {
namespace {

// Varies the DER alone. The first field is the file identifier that id() returns; the others are
// fixed values that no test here looks at.
CardCertificate withDER(Bytes der) {
    return CardCertificate{{0x70, 0x01}, Bytes{0x60, 0x02}, std::move(der), 2048, true};
}

struct NameCase {
    const char* name;
    // A list of pairs rather than a map, because the order of the attributes matters and one of
    // them may occur twice.
    std::vector<std::pair<std::string, std::string>> subject;
    const char* commonName;
};

class CommonName : public ::testing::TestWithParam<NameCase> {};

// The name is the last common name in the subject. Without a usable one, the attribute values are
// joined with a comma and a space in subject order, and an empty subject gives the fixed word
// "Sertifikat". An empty common name counts as absent and adds nothing to the summary, so C=RS
// with an empty CN gives "RS" and not "RS, ".
TEST_P(CommonName, PrefersTheCommonNameThenASubjectSummary) {
    CertificateSpec spec;
    spec.subject = GetParam().subject;
    EXPECT_EQ(withDER(makeCertificate(spec)).commonName(), GetParam().commonName);
}

INSTANTIATE_TEST_SUITE_P(
    Subjects, CommonName,
    ::testing::Values(
        NameCase{"commonName",
                 {{"C", "RS"}, {"CN", "Petar Petrović 1234567890123 Sign"}},
                 "Petar Petrović 1234567890123 Sign"},
        NameCase{"lastCommonNameWins", {{"CN", "MUP"}, {"CN", "Jovana Jovanović"}}, "Jovana Jovanović"},
        NameCase{"summaryWithoutCommonName",
                 {{"C", "RS"}, {"O", "Ministarstvo unutrašnjih poslova"}, {"OU", "Građani"}},
                 "RS, Ministarstvo unutrašnjih poslova, Građani"},
        NameCase{"emptyCommonNameFallsBackToSummary", {{"C", "RS"}, {"CN", ""}}, "RS"},
        NameCase{"emptySubject", {}, "Sertifikat"}),
    CaseName{});

// Bytes that do not parse still yield a name to show instead of an error, and so does an empty
// DER.
TEST(CommonName, NotACertificateIsCalledSertifikat) {
    EXPECT_EQ(withDER(pattern(300)).commonName(), "Sertifikat");
    EXPECT_EQ(withDER({}).commonName(), "Sertifikat");
}

struct UsageCase {
    const char* name;
    // Written in OpenSSL's text form for the extension; nullopt stands for a certificate that has
    // none.
    std::optional<std::string> keyUsage;
    bool signing;
};

class IsSigningCertificate : public ::testing::TestWithParam<UsageCase> {};

// The nonRepudiation bit alone decides. digitalSignature is neither enough nor required, other
// usages beside it do no harm, and it makes no difference whether the extension is critical.
TEST_P(IsSigningCertificate, NeedsNonRepudiationInTheKeyUsage) {
    CertificateSpec spec;
    spec.keyUsage = GetParam().keyUsage;
    EXPECT_EQ(withDER(makeCertificate(spec)).isSigningCertificate(), GetParam().signing);
}

INSTANTIATE_TEST_SUITE_P(
    KeyUsages, IsSigningCertificate,
    ::testing::Values(UsageCase{"noExtension", std::nullopt, false},
                      UsageCase{"digitalSignatureOnly", "critical,digitalSignature", false},
                      UsageCase{"authentication", "critical,digitalSignature,keyEncipherment", false},
                      UsageCase{"nonRepudiation", "critical,nonRepudiation", true},
                      UsageCase{"signing", "critical,digitalSignature,nonRepudiation", true},
                      UsageCase{"nonCritical", "nonRepudiation,keyEncipherment", true}),
    CaseName{});

// Unreadable data answers false, so a certificate that cannot be parsed is not offered for signing
// by this check.
TEST(IsSigningCertificate, NotACertificateIsNotSigning) {
    EXPECT_FALSE(withDER(pattern(300)).isSigningCertificate());
}

struct NotAfterCase {
    const char* name;
    // The form follows from the year: four digits make a GeneralizedTime, two digits a UTCTime.
    const char* asn1Time;
    std::optional<std::chrono::system_clock::time_point> notAfter;
};

class NotAfter : public ::testing::TestWithParam<NotAfterCase> {};

// Two-digit years from 50 to 99 belong to the 1900s and those below 50 to the 2000s, so 31 is read
// as 2031 and 99 as 1999. Year 9999 is a valid date in a certificate, but a system_clock that
// counts nanoseconds in 64 bits ends in 2262, so the answer is nothing rather than a wrapped date.
TEST_P(NotAfter, IsTheEndOfValidityInUTC) {
    CertificateSpec spec;
    spec.notAfter = GetParam().asn1Time;
    EXPECT_EQ(withDER(makeCertificate(spec)).notAfter(), GetParam().notAfter);
}

using namespace std::chrono;

INSTANTIATE_TEST_SUITE_P(Times, NotAfter,
                         ::testing::Values(NotAfterCase{"generalizedTime", "20310605123456Z",
                                                        sys_days{2031y / June / 5} + 12h + 34min + 56s},
                                           NotAfterCase{"utcTime", "310605123456Z",
                                                        sys_days{2031y / June / 5} + 12h + 34min + 56s},
                                           NotAfterCase{"lastCenturyUTCTime", "991231235959Z",
                                                        sys_days{1999y / December / 31} + 23h + 59min + 59s},
                                           NotAfterCase{"beyondTheClock", "99991231235959Z", std::nullopt}),
                         CaseName{});

// Shares its answer with a date beyond the clock, so a caller cannot tell the two apart from
// notAfter alone.
TEST(NotAfter, NotACertificateHasNone) {
    EXPECT_EQ(withDER(pattern(300)).notAfter(), std::nullopt);
}

TEST(CardCertificate, IdentityIsTheCertificateFile) {
    // The identity comes from the file and not from the content, so it is there even with an empty
    // DER.
    EXPECT_EQ(withDER({}).id(), (Bytes{0x70, 0x01}));
}

TEST(CardCertificate, ParsesOnlyExactlyOneCertificate) {
    const Bytes der = makeCertificate();
    // The certificate object is a temporary, gone after this statement, so what x509() returns
    // must not depend on it.
    const auto parsed = withDER(der).x509();
    ASSERT_NE(parsed, nullptr);
    // The encoded number is one less than the version: the constant for version 3 has the value 2.
    EXPECT_EQ(X509_get_version(parsed.get()), X509_VERSION_3);
    // One byte too many is refused as firmly as one too few, so padding has to be removed before
    // the DER gets here.
    EXPECT_EQ(withDER(concat(der, Bytes{0x00})).x509(), nullptr);
    EXPECT_EQ(withDER(Bytes(der.begin(), der.end() - 1)).x509(), nullptr);
}

}  // namespace
}  // namespace lumid::card::test
