/*
 * Pins down how a JSON text turns into a CardProfile, and which texts or values are refused with
 * ProfileError. The tests first fix the defaults, since a key left out of the JSON falls back to
 * them and later tests compare against them. Parsing takes the text and a directory in which file
 * names are looked up; load takes a path and uses the directory of the profile itself. Tests that
 * need files write them into a temporary directory of their own before parsing. A profile can also
 * be filled in directly in code, which bypasses the parser, so the last tests expect makeCard to
 * refuse bad values too.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "SimTestSupport.hpp"
#include "lumid/sim/CardProfile.hpp"
#include "lumid/sim/VirtualCard.hpp"

namespace lumid::sim::test {
namespace {

using namespace std::chrono_literals;
namespace chrono = std::chrono;

// An empty object must equal a default-constructed profile, so the defaults have one meaning
// whether a card comes from JSON or from code. The single checks after the comparison pin the
// values themselves, which the equality alone would not notice changing.
TEST(CardProfile, EmptyJSONIsTheDefaultCard) {
    const CardProfile profile = CardProfile::parse("{}");
    EXPECT_EQ(profile, CardProfile{});
    EXPECT_EQ(profile.pin, "1234");
    EXPECT_EQ(profile.triesLeft, 3);
    EXPECT_EQ(profile.atr, supportedATR(1));
    EXPECT_EQ(profile.identityAID, 1);
    // Fatal, because the next two lines dereference both optionals.
    ASSERT_TRUE(profile.auth && profile.sign);
    EXPECT_EQ(profile.auth->storage, CertificateStorage::deflate);
    EXPECT_EQ(profile.sign->storage, CertificateStorage::deflate);
    EXPECT_TRUE(profile.filesWithoutSize.empty());
    EXPECT_EQ(profile.latency, 0ms);
}

TEST(CardProfile, DefaultHolderFillsEveryTagTheReadersUse) {
    const HolderData holder = defaultHolderData();
    // Adding the tag to the failure output tells which of the looped checks failed.
    for (const std::uint16_t tag : {1546, 1549, 1550, 1551})
        EXPECT_TRUE(holder.document.contains(tag)) << tag;
    for (const std::uint16_t tag : {1558, 1559, 1560, 1561, 1562, 1563, 1564, 1565, 1566}) {
        EXPECT_TRUE(holder.personal.contains(tag)) << tag;
    }
    for (const std::uint16_t tag : {1569, 1570, 1571, 1572, 1573, 1574, 1575, 1578, 1580}) {
        EXPECT_TRUE(holder.residence.contains(tag)) << tag;
    }
    // Cyrillic in the residence, Latin in the names.
    EXPECT_EQ(holder.residence.at(1570).substr(0, 2), "\xD0\x91");
    EXPECT_EQ(holder.personal.at(1560), "PETAR");
}

TEST(CardProfile, BuiltinPhotoIsABaselineJPEG) {
    const Bytes photo = builtinPhoto();
    // Fatal, because the iterator arithmetic below needs at least two bytes at each end.
    ASSERT_GT(photo.size(), 4u);
    // A JPEG stream opens with the start-of-image marker FF D8 and closes with the end-of-image
    // marker FF D9.
    EXPECT_EQ(Bytes(photo.begin(), photo.begin() + 2), hex("FF D8"));
    EXPECT_EQ(Bytes(photo.end() - 2, photo.end()), hex("FF D9"));
    // Start of frame, baseline DCT.
    const Bytes startOfFrame = hex("FF C0");
    // The frame marker has no fixed offset, as segments of varying length may precede it, so the
    // whole photo is searched.
    EXPECT_NE(std::search(photo.begin(), photo.end(), startOfFrame.begin(), startOfFrame.end()), photo.end());
}

TEST(CardProfile, ParsesEveryKey) {
    const TemporaryDirectory dir;
    // The extra byte makes this photo differ from the built-in one. Without it the later
    // comparison would also pass if the "photo" key were ignored and the default kept.
    const Bytes photo = concat({builtinPhoto(), hex("00")});
    writeFile(dir.path() / "face.jpg", photo);
    // An empty DER SEQUENCE, which is no certificate. Parsing still accepts it and hands the bytes
    // back unchanged, so a card can be given deliberately bad certificate content.
    writeFile(dir.path() / "hostile.der", hex("30 00"));
    const auto profile = CardProfile::parse(R"({
        "holder": {"personal": {"1560": "JOVANA", "1559": "JOVIĆ"}, "document": {"1546": "987654321"}},
        "photo": "face.jpg",
        "pin": "87654321",
        "triesLeft": 2,
        "atr": 3,
        "identityAID": null,
        "certificates": {"auth": null,
                         "sign": {"storage": "der", "notBefore": "2020-02-03", "notAfter": "2022-04-05T06:07:08Z",
                                  "derFile": "hostile.der"}},
        "latencyMs": 15,
        "filesWithoutSize": ["8FFF", "7201"]
    })",
                                            dir.path());
    // A holder file that is named replaces its default as a whole and is not merged tag by tag:
    // only the two tags from the JSON remain. The order in the JSON does not matter.
    EXPECT_EQ(profile.holder.personal, (TagMap{{1559, "JOVIĆ"}, {1560, "JOVANA"}}));
    EXPECT_EQ(profile.holder.document, (TagMap{{1546, "987654321"}}));
    EXPECT_EQ(profile.holder.residence, defaultHolderData().residence)
        << "a file not named keeps its default";
    EXPECT_EQ(profile.photo, photo);
    EXPECT_EQ(profile.pin, "87654321");
    EXPECT_EQ(profile.triesLeft, 2);
    EXPECT_EQ(profile.atr, supportedATR(3));
    // For identityAID and for a certificate, null differs from leaving the key out: null gives an
    // empty optional, while a missing key keeps the default, which is 1 for identityAID and an
    // engaged optional for auth and sign.
    EXPECT_EQ(profile.identityAID, std::nullopt);
    EXPECT_EQ(profile.auth, std::nullopt);
    ASSERT_TRUE(profile.sign);
    EXPECT_EQ(profile.sign->storage, CertificateStorage::der);
    // A date without a time means midnight UTC at the start of that day; the notAfter below
    // carries its time of day to the second.
    EXPECT_EQ(profile.sign->validity.notBefore, chrono::sys_days{chrono::year{2020} / 2 / 3});
    EXPECT_EQ(profile.sign->validity.notAfter, chrono::sys_days{chrono::year{2022} / 4 / 5} + 6h + 7min + 8s);
    // The parsed path is already joined with the directory passed to parse, so later reads do not
    // depend on the working directory.
    EXPECT_EQ(profile.sign->derFile, dir.path() / "hostile.der");
    EXPECT_EQ(profile.sign->readDERFile("certificates.sign"), hex("30 00"));
    EXPECT_EQ(profile.latency, 15ms);
    EXPECT_EQ(profile.filesWithoutSize, (std::set<std::uint16_t>{0x8FFF, 0x7201}));

    // The common name is put together from tag 1560, tag 1559, document tag 1546 and the role. The
    // name for auth is available even though this profile has no auth certificate.
    const auto holder = profile.certificateHolder();
    EXPECT_EQ(holder.commonName(PKIRole::auth), "JOVANA JOVIĆ 987654321 Auth");
    EXPECT_EQ(holder.commonName(PKIRole::sign), "JOVANA JOVIĆ 987654321 Sign");
    EXPECT_EQ(holder.signValidity, profile.sign->validity);
}

TEST(CardProfile, CommonNameLeavesOutMissingParts) {
    // The empty document object replaces the default one, so no number is left, and personal holds
    // no 1559. The missing parts must not leave stray spaces: the result is "ANA Sign".
    const auto profile = CardProfile::parse(R"({"holder": {"personal": {"1560": "ANA"}, "document": {}}})");
    EXPECT_EQ(profile.certificateHolder().commonName(PKIRole::sign), "ANA Sign");
}

TEST(CardProfile, ATRIsANumberOrHexadecimal) {
    for (int number = 1; number <= 4; ++number) {
        EXPECT_EQ(CardProfile::parse(R"({"atr": )" + std::to_string(number) + "}").atr, supportedATR(number));
    }
    EXPECT_EQ(CardProfile::parse(R"({"atr": "3B 8F 80 01"})").atr, hex("3B 8F 80 01"));
    // Guards the loop above, which would prove little if different numbers gave the same ATR.
    EXPECT_NE(supportedATR(1), supportedATR(2));
}

// One JSON text that must be refused, with the fragment its error has to contain.
struct InvalidProfile {
    const char* json;
    const char* message;  // part of the error text
};

class InvalidProfiles : public ::testing::TestWithParam<InvalidProfile> {};

// The error has to name the full path of the offending key, such as certificates.auth.storage, so
// a user can find it in the JSON. Only ProfileError is caught; another exception type escapes the
// body and fails the test. The directory argument gives the rows with missing files a real place
// to look in.
TEST_P(InvalidProfiles, AreRefusedWithTheKeyNamed) {
    try {
        CardProfile::parse(GetParam().json, std::filesystem::temp_directory_path());
        FAIL() << "accepted " << GetParam().json;
    } catch (const ProfileError& error) {
        EXPECT_NE(std::string(error.what()).find(GetParam().message), std::string::npos) << error.what();
    }
}

// Numeric limits are probed just outside the range: PINs of 3 and 9 digits, triesLeft of -1 and 4,
// an ATR number of 5. "3B 9" has an odd count of hex digits, while an empty ATR text is legal
// hexadecimal but yields 0 bytes and so fails the length check instead. Tags are compared as
// numbers, so "1560" and "01560" are the same tag given twice. Month 13 and hour 25 show that
// dates are checked for range as well as form.
INSTANTIATE_TEST_SUITE_P(
    CardProfile, InvalidProfiles,
    ::testing::Values(
        InvalidProfile{"not json", "not valid JSON"}, InvalidProfile{"[1]", "must be a JSON object"},
        InvalidProfile{R"({"pinn": "1234"})", "pinn: unknown key"},
        InvalidProfile{R"({"pin": "123"})", "pin: must be 4 to 8 digits"},
        InvalidProfile{R"({"pin": "123456789"})", "pin: must be 4 to 8 digits"},
        InvalidProfile{R"({"pin": "12a4"})", "pin: must be 4 to 8 digits"},
        InvalidProfile{R"({"pin": 1234})", "pin: must be a text"},
        InvalidProfile{R"({"triesLeft": 4})", "triesLeft: must be from 0 to 3"},
        InvalidProfile{R"({"triesLeft": -1})", "triesLeft: must be from 0 to 3"},
        InvalidProfile{R"({"triesLeft": 1.5})", "triesLeft: must be a whole number"},
        InvalidProfile{R"({"atr": 5})", "atr: a supported ATR is numbered 1 to 4"},
        InvalidProfile{R"({"atr": "3B 9"})", "atr: must be a number from 1 to 4 or hexadecimal"},
        InvalidProfile{R"({"atr": ""})", "atr: must have 1 to 33 bytes"},
        InvalidProfile{R"({"identityAID": 4})", "identityAID: must be 1, 2, 3 or null"},
        InvalidProfile{R"({"certificates": {"auth": {"storage": "zip"}}})",
                       "certificates.auth.storage: must be \"deflate\" or \"der\""},
        InvalidProfile{R"({"certificates": {"sign": {"notAfter": "2020-13-01"}}})",
                       "certificates.sign.notAfter: must be a date"},
        InvalidProfile{R"({"certificates": {"sign": {"notAfter": "2020-01-01T25:00:00Z"}}})",
                       "certificates.sign.notAfter: must be a date"},
        InvalidProfile{R"({"certificates": {"sign": {"notBefore": "2030-01-01", "notAfter": "2029-01-01"}}})",
                       "certificates.sign: notBefore must come before notAfter"},
        InvalidProfile{R"({"certificates": {"extra": null}})", "certificates.extra: unknown key"},
        InvalidProfile{R"({"certificates": {"auth": {"derFile": "no-such-certificate.der"}}})",
                       "certificates.auth.derFile: cannot read"},
        InvalidProfile{R"({"certificates": {"sign": {"derFile": 5}}})",
                       "certificates.sign.derFile: must be a text"},
        InvalidProfile{R"({"certificates": {"auth": {"usage": "x"}}})",
                       "certificates.auth.usage: unknown key"},
        InvalidProfile{R"({"holder": {"photo": {}}})", "holder.photo: unknown key"},
        InvalidProfile{R"({"holder": {"personal": {"abc": "x"}}})",
                       "holder.personal.abc: a tag must be a number from 0 to 65535"},
        InvalidProfile{R"({"holder": {"personal": {"70000": "x"}}})",
                       "holder.personal.70000: a tag must be a number"},
        InvalidProfile{R"({"holder": {"personal": {"1560": "A", "01560": "B"}}})", "tag given twice"},
        InvalidProfile{R"({"holder": {"personal": {"1560": 5}}})", "holder.personal.1560: must be a text"},
        InvalidProfile{R"({"photo": "no-such-photo.jpg"})", "photo: cannot read"},
        InvalidProfile{R"({"latencyMs": -5})", "latencyMs: must be from 0 to 60000"},
        InvalidProfile{R"({"filesWithoutSize": ["8FF"]})", "filesWithoutSize: \"8FF\" is not 4 hex digits"},
        InvalidProfile{R"({"filesWithoutSize": "8FFF"})", "filesWithoutSize: must be a list"}));

TEST(CardProfile, RefusesPhotosThatDoNotFitOrAreNoJPEG) {
    const TemporaryDirectory dir;
    writeFile(dir.path() / "text.jpg", asBytes("not a picture"));
    Bytes huge = builtinPhoto();
    // Padding with zeros keeps the JPEG start, so this file is refused for its size and not for
    // its content. The limit lies between the two sizes used here: 65532 bytes are refused, 65531
    // accepted.
    huge.resize(65532, 0x00);
    writeFile(dir.path() / "huge.jpg", huge);
    EXPECT_THROW(CardProfile::parse(R"({"photo": "text.jpg"})", dir.path()), ProfileError);
    EXPECT_THROW(CardProfile::parse(R"({"photo": "huge.jpg"})", dir.path()), ProfileError);
    huge.resize(65531);
    writeFile(dir.path() / "largest.jpg", huge);
    EXPECT_EQ(CardProfile::parse(R"({"photo": "largest.jpg"})", dir.path()).photo.size(), 65531u);
}

TEST(CardProfile, RefusesAnEmptyCertificateFileWithTheKeyNamed) {
    const TemporaryDirectory dir;
    // The file exists and can be read but holds 0 bytes, so the expected error is "is empty" and
    // not the "cannot read" of a missing file.
    writeFile(dir.path() / "empty.der", {});
    try {
        CardProfile::parse(R"({"certificates": {"sign": {"derFile": "empty.der"}}})", dir.path());
        FAIL() << "an empty certificate file was accepted";
    } catch (const ProfileError& error) {
        EXPECT_NE(std::string(error.what()).find("certificates.sign.derFile"), std::string::npos)
            << error.what();
        EXPECT_NE(std::string(error.what()).find("is empty"), std::string::npos) << error.what();
    }
    // A profile built in code is checked when the card is made.
    CardProfile profile;
    // The default profile has auth engaged, so it can be dereferenced directly. The assignment
    // does not look at the disk; the missing file is only noticed in makeCard.
    profile.auth->derFile = dir.path() / "missing.der";
    EXPECT_THROW(makeCard(profile), ProfileError);
}

TEST(CardProfile, LoadTakesThePhotoAndCertificatesBesideTheProfile) {
    const TemporaryDirectory dir;
    writeFile(dir.path() / "face.jpg", builtinPhoto());
    // A well-formed DER SEQUENCE holding the INTEGER 5, not a certificate; load accepts it all the
    // same.
    writeFile(dir.path() / "auth.der", hex("30 03 02 01 05"));
    writeFile(
        dir.path() / "card.json",
        asBytes(
            R"({"photo": "face.jpg", "pin": "0000", "certificates": {"auth": {"derFile": "auth.der"}}})"));
    const auto profile = CardProfile::load(dir.path() / "card.json");
    EXPECT_EQ(profile.pin, "0000");
    EXPECT_EQ(profile.photo, builtinPhoto());
    ASSERT_TRUE(profile.auth);
    EXPECT_EQ(profile.auth->derFile, dir.path() / "auth.der");
    // A profile that is missing altogether raises the same exception type as one with bad content,
    // so callers need a single handler.
    EXPECT_THROW(CardProfile::load(dir.path() / "missing.json"), ProfileError);
}

TEST(CardProfile, CardRefusesAProfileBuiltInCode) {
    CardProfile profile;
    profile.pin = "12";
    EXPECT_THROW(makeCard(profile), ProfileError);
    // Starts afresh so that the second refusal can only come from the long value, not from the
    // short PIN set above.
    profile = CardProfile{};
    profile.holder.residence[1571] = std::string(70000, 'x');
    EXPECT_THROW(makeCard(profile), ProfileError);
}

}  // namespace
}  // namespace lumid::sim::test
