// The front of the card picture: holder name, document number and validity from the certificates.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "TestCertificates.hpp"
#include "TestSupport.hpp"
#include "lumid/monitor/CardHolder.hpp"

namespace lumid::monitor {
namespace {

using namespace std::chrono;
using card::test::CaseName;

// Builds real certificates from short descriptions and checks what CardFace::from reads out of
// them. Each case goes through cardCertificates, which keeps the order of the list, because order
// matters when all certificates are for signing. A certificate that is not for signing is
// preferred wherever it stands. The chosen one supplies the name, number and expiry together,
// while photo and holder are passed through from the caller.
struct Certificate {
    std::string commonName;
    bool signing = false;
    const char* notAfter = "20340315000000Z";
};

// What the other certificate of a case expires at, so the chosen one shows in `validUntil`.
constexpr const char* laterEnd = "20351231235959Z";
// The same moment as the default `notAfter`, which is midnight UTC, so the day alone is enough.
const system_clock::time_point firstEndTime{sys_days{2034y / March / 15}};
const system_clock::time_point laterEndTime{sys_days{2035y / December / 31} + 23h + 59min + 59s};

card::CardCertificate cardCertificate(const Certificate& certificate) {
    card::test::CertificateSpec spec;
    spec.subject = {{"C", "RS"}, {"CN", certificate.commonName}};
    // The key usage is what sets the two kinds apart here. It is independent of the ending in
    // `commonName`, so a case can combine a "Sign" name with an authentication certificate.
    spec.keyUsage = certificate.signing ? "critical,nonRepudiation" : "critical,digitalSignature";
    spec.notAfter = certificate.notAfter;
    return {Bytes{0x72, 0x01}, Bytes{0x60, 0x04}, card::test::makeCertificate(spec)};
}

std::vector<card::CardCertificate> cardCertificates(const std::vector<Certificate>& certificates) {
    std::vector<card::CardCertificate> out;
    for (const auto& certificate : certificates) out.push_back(cardCertificate(certificate));
    return out;
}

struct FaceCase {
    std::string name;
    std::vector<Certificate> certificates;
    std::string holderName;
    std::optional<std::string> documentNumber;
    // Matches the default `notAfter`. A case that gives only its unwanted certificate `laterEnd`
    // can keep this default, and picking the wrong certificate then fails on the date too.
    system_clock::time_point validUntil = firstEndTime;
};

class Face : public ::testing::TestWithParam<FaceCase> {};

TEST_P(Face, FromTheChosenCertificate) {
    const auto& c = GetParam();
    const auto face = CardFace::from(cardCertificates(c.certificates));
    ASSERT_TRUE(face);
    EXPECT_EQ(face->holderName, c.holderName);
    EXPECT_EQ(face->documentNumber, c.documentNumber);
    EXPECT_EQ(face->validUntil, c.validUntil);
    // from() was given neither a photo nor a holder, so both stay empty.
    EXPECT_FALSE(face->photo);
    EXPECT_FALSE(face->holder);
}

// The common name is taken apart from its end. "  PETAR   PETROVIĆ 123  Auth " loses one final
// "Auth" or "Sign", then a last word made only of digits becomes the number, and the rest is
// joined with single spaces: "PETAR PETROVIĆ" and "123". The ending must match in case, and "12A"
// stays in the name because of its letter.
INSTANTIATE_TEST_SUITE_P(
    Cases, Face,
    ::testing::Values(
        FaceCase{"AuthBeforeSign",
                 {{"PETAR PETROVIĆ 123456789 Auth"}, {"PETAR PETROVIĆ 123456789 Sign", true, laterEnd}},
                 "PETAR PETROVIĆ",
                 "123456789"},
        FaceCase{"AuthAfterSign",
                 {{"MARKO MARKOVIĆ 111 Sign", true, laterEnd}, {"PETAR PETROVIĆ 222 Auth"}},
                 "PETAR PETROVIĆ",
                 "222"},
        FaceCase{"WithoutDigits", {{"PETAR PETROVIĆ Auth"}}, "PETAR PETROVIĆ", std::nullopt},
        FaceCase{"SignEndingIsRemovedToo", {{"ANA ANIĆ 123 Sign"}}, "ANA ANIĆ", "123"},
        FaceCase{"AllSigningTheFirstNamesTheFace",
                 {{"ANA ANIĆ 1 Sign", true}, {"PETAR PETROVIĆ 2 Sign", true, laterEnd}},
                 "ANA ANIĆ",
                 "1"},
        FaceCase{"DigitsWithoutEnding", {{"PETAR PETROVIĆ 123"}}, "PETAR PETROVIĆ", "123"},
        FaceCase{"RepeatedSpaces", {{"  PETAR   PETROVIĆ 123  Auth "}}, "PETAR PETROVIĆ", "123"},
        FaceCase{"OnlyTheEnding", {{"Auth"}}, "", std::nullopt},
        FaceCase{"OnlyDigits", {{"123456789 Sign"}}, "", "123456789"},
        FaceCase{"DigitsNotLast", {{"PETAR 123 PETROVIĆ"}}, "PETAR 123 PETROVIĆ", std::nullopt},
        FaceCase{"DigitsWithALetter", {{"PETAR 12A Auth"}}, "PETAR 12A", std::nullopt},
        FaceCase{"EndingInOtherCaseStays", {{"PETAR PETROVIĆ auth"}}, "PETAR PETROVIĆ auth", std::nullopt},
        FaceCase{"OnlyOneEndingIsRemoved", {{"PETAR Sign Auth"}}, "PETAR Sign", std::nullopt},
        FaceCase{"ValidityOfTheChosenOne", {{"A B 1 Auth", false, laterEnd}}, "A B", "1", laterEndTime}),
    CaseName{});

TEST(Face, NoCertificatesNoFace) {
    // A photo and a holder do not make a face by themselves; at least one certificate is needed.
    EXPECT_EQ(CardFace::from({}, CardPhoto{Bytes{0xFF, 0xD8}, {}}, CardHolder{}), std::nullopt);
}

TEST(Face, CarriesPhotoAndHolder) {
    CardHolder holder;
    holder.place = "BEOGRAD";
    const CardPhoto photo{Bytes{0xFF, 0xD8, 0xFF, 0xE0}, {}};
    const auto face = CardFace::from(cardCertificates({{"PETAR PETROVIĆ 123 Auth"}}), photo, holder);
    ASSERT_TRUE(face);
    EXPECT_EQ(face->photo, photo);
    EXPECT_EQ(face->holder, holder);
}

TEST(Face, UnreadableCertificateGivesTheFallbackNameAndNoValidity) {
    // 0x30 0x00 is an empty DER SEQUENCE, so there is no subject or validity to read. The face
    // still exists, under a fixed name.
    const std::vector<card::CardCertificate> certificates{
        {Bytes{0x72, 0x01}, std::nullopt, {0x30, 0x00}}};
    const auto face = CardFace::from(certificates);
    ASSERT_TRUE(face);
    EXPECT_EQ(*face, (CardFace{"Sertifikat", std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
}

}  // namespace
}  // namespace lumid::monitor
