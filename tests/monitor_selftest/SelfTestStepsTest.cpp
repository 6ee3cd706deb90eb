// The self test's decisions without a card: which identity it uses, how far a certificate's chain
// reaches among CA certificates, the text each signing failure becomes, and the card's token name.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "P11Kit.hpp"
#include "Process.hpp"
#include "SelfTestSteps.hpp"
#include "TemporaryDirectory.hpp"
#include "lumid/card/CardCertificate.hpp"

namespace lumid::monitor::selftest {
namespace {

namespace fs = std::filesystem;

// ---- Which identity

struct LabelCase {
    // Becomes the test's name suffix through the generator lambda, so it must be unique within the
    // table and hold only letters, digits or underscores.
    std::string name;
    std::vector<std::string> labels;
    // Index into `labels`, or nullopt when no label may be used.
    std::optional<std::size_t> chosen;
};

class IdentityChoice : public ::testing::TestWithParam<LabelCase> {};

// A label ending in "Auth" wins wherever it stands; without one, the first label that does not end
// in "Sign" is taken.
TEST_P(IdentityChoice, FirstAuthElseFirstNotSign) {
    EXPECT_EQ(chooseIdentity(GetParam().labels), GetParam().chosen);
}

// In {"Other", "Sign", "ANA Auth"} index 0 would already do as a fallback, yet the answer is 2, so
// the whole list has to be searched for "Auth" before falling back. {"Authentication", "Auth key"}
// has no label with that ending, so the fallback gives 0. An empty label counts as not "Sign", and
// a list of nothing but "Sign" labels gives no identity at all.
INSTANTIATE_TEST_SUITE_P(
    Labels, IdentityChoice,
    ::testing::Values(LabelCase{"AuthAfterSign", {"ANA ANIĆ 1 Sign", "ANA ANIĆ 1 Auth"}, 1},
                      LabelCase{"AuthBeforeSign", {"ANA ANIĆ 1 Auth", "ANA ANIĆ 1 Sign"}, 0},
                      LabelCase{"AuthWinsOverAnEarlierOther", {"Other", "Sign", "ANA Auth"}, 2},
                      LabelCase{"FirstOfTwoAuth", {"A Sign", "A Auth", "B Auth"}, 1},
                      LabelCase{"NoAuthTakesTheFirstNotSign", {"A Sign", "Certificate", "Another"}, 1},
                      LabelCase{"EmptyLabelIsNotSign", {"A Sign", ""}, 1},
                      LabelCase{"AuthOnlyAtTheEnd", {"Authentication", "Auth key"}, 0},
                      LabelCase{"SignInTheMiddleIsNotSign", {"A Sign", "Signature"}, 1},
                      LabelCase{"CaseMatters", {"A auth", "A Sign"}, 0},
                      LabelCase{"OnlySign", {"A Sign", "B Sign"}, std::nullopt},
                      LabelCase{"NoIdentities", {}, std::nullopt}),
    [](const auto& testCase) { return testCase.param.name; });

// ---- Chain length

Bytes derOfPEM(const fs::path& file) {
    // The deleter closes the file on the throwing paths too; unique_ptr does not call it when
    // fopen returned null.
    std::unique_ptr<FILE, decltype(&fclose)> in(fopen(file.c_str(), "r"), &fclose);
    if (!in) throw std::runtime_error("cannot open " + file.string());
    const openssl::X509Ptr certificate(PEM_read_X509(in.get(), nullptr, nullptr, nullptr));
    if (!certificate) throw std::runtime_error("not a certificate: " + file.string());
    // With a null output i2d_X509 only returns the encoded length, which sizes the buffer for the
    // second call.
    const int length = i2d_X509(certificate.get(), nullptr);
    Bytes der(static_cast<std::size_t>(length));
    // i2d_X509 moves the pointer it is given past the bytes it wrote, so it gets a separate cursor
    // and `der` keeps its start.
    unsigned char* cursor = der.data();
    i2d_X509(certificate.get(), &cursor);
    return der;
}

// The certificates of two unrelated test PKIs of the virtual card's generator. The PKIs stay in the build
// tree, so only the first run makes their keys.
struct TestPKI {
    // These five come from one PKI, so `expiredAuth` chains to the same `root` and `intermediate`
    // as `auth`; the two below come from the other PKI and must never extend that chain.
    Bytes root, intermediate, auth, sign, expiredAuth;
    Bytes otherRoot, otherIntermediate;
    // Not empty, unlike `empty`, so input that fails to parse is tried as well as input that is
    // not there.
    Bytes notACertificate{0x30, 0x03, 0x02, 0x01, 0x01};
    Bytes empty;

    static const TestPKI& get() {
        // Made once per process, at the first call. If make() throws, the static stays
        // uninitialised and the next call tries again, so every test that needs the PKI reports
        // the error itself.
        static const TestPKI pki = make();
        return pki;
    }

private:
    // Exports the certificates of a card with `profile` from the PKI in `pkiDirectory` into `into`.
    static fs::path exported(const fs::path& pkiDirectory, const std::string& profile, const fs::path& into) {
        // Has to come first: ofstream does not create missing directories.
        fs::create_directories(into);
        // The temporary stream is destroyed at the end of this statement, so the profile is
        // flushed and closed before the program below reads it.
        std::ofstream(into / "profile.json") << profile;
        const auto result = runProcess({LUMID_VCARD_PATH, "--pki-dir", pkiDirectory.string(), "--profile",
                                        (into / "profile.json").string(), "--export-certs", into.string()});
        if (result.exitStatus != 0) throw std::runtime_error("lumid-vcard --export-certs: " + result.err);
        return into;
    }

    // The result holds the certificates' bytes and no paths, so it stays usable after the
    // temporary directory object is gone.
    static TestPKI make() {
        const fs::path pkis = LUMID_SELFTEST_PKI_DIR;
        const TemporaryDirectory directory("lumid-selftest-certificates");
        const fs::path& base = directory.path();
        const auto card = exported(pkis / "card", "{}", base / "card");
        // Uses the same PKI directory as `card` but its own output directory, so the expired
        // auth.pem does not replace the current one.
        const auto expired =
            exported(pkis / "card",
                     R"({"certificates": {"auth": {"notBefore": "2015-02-01", "notAfter": "2020-02-01"}}})",
                     base / "expired");
        const auto other = exported(pkis / "other", "{}", base / "other");
        TestPKI pki;
        pki.root = derOfPEM(card / "root.pem");
        pki.intermediate = derOfPEM(card / "intermediate.pem");
        pki.auth = derOfPEM(card / "auth.pem");
        pki.sign = derOfPEM(card / "sign.pem");
        pki.expiredAuth = derOfPEM(expired / "auth.pem");
        pki.otherRoot = derOfPEM(other / "root.pem");
        pki.otherIntermediate = derOfPEM(other / "intermediate.pem");
        return pki;
    }
};

using Member = Bytes TestPKI::*;

struct ChainCase {
    std::string name;
    // A pointer to member instead of the bytes: the table can then be built, and the tests listed,
    // without generating the PKI. The test body looks the bytes up through TestPKI::get().
    Member certificate;
    std::vector<Member> authorities;
    // Counts the certificate itself, so 1 means that no issuer was found and 0 that the
    // certificate could not be read.
    int length;
};

class ChainLength : public ::testing::TestWithParam<ChainCase> {};

TEST_P(ChainLength, CountsTheChainWhateverTheVerdict) {
    const TestPKI& pki = TestPKI::get();
    std::vector<Bytes> authorities;
    for (const Member member : GetParam().authorities) authorities.push_back(pki.*member);
    // `.*` binds more loosely than the call and the member access, so this reads as
    // pki.*(GetParam().certificate).
    EXPECT_EQ(trustChainLength(pki.*GetParam().certificate, authorities), GetParam().length);
}

// The length for `auth` is 3 with its intermediate and root, 2 without the root, and 1 with the
// root alone, because the root did not issue `auth` directly and the gap ends the chain.
// Unreadable entries among the authorities are skipped and a root listed twice counts once. Expiry
// and a purpose other than client authentication do not shorten the chain.
INSTANTIATE_TEST_SUITE_P(
    Chains, ChainLength,
    ::testing::Values(
        ChainCase{"AuthToTheRoot", &TestPKI::auth, {&TestPKI::root, &TestPKI::intermediate}, 3},
        ChainCase{"OrderOfTheAuthorities", &TestPKI::auth, {&TestPKI::intermediate, &TestPKI::root}, 3},
        ChainCase{"NotAClientCertificate", &TestPKI::sign, {&TestPKI::root, &TestPKI::intermediate}, 3},
        ChainCase{"Expired", &TestPKI::expiredAuth, {&TestPKI::root, &TestPKI::intermediate}, 3},
        ChainCase{"GarbageAndDuplicatesAmongAuthorities",
                  &TestPKI::auth,
                  {&TestPKI::notACertificate, &TestPKI::root, &TestPKI::empty, &TestPKI::root,
                   &TestPKI::intermediate, &TestPKI::otherRoot},
                  3},
        ChainCase{"RootMissing", &TestPKI::auth, {&TestPKI::intermediate}, 2},
        ChainCase{"IntermediateMissing", &TestPKI::auth, {&TestPKI::root}, 1},
        ChainCase{"NoAuthorities", &TestPKI::auth, {}, 1},
        ChainCase{"AnotherAuthority", &TestPKI::auth, {&TestPKI::otherRoot, &TestPKI::otherIntermediate}, 1},
        ChainCase{
            "IssuerOfAnotherAuthority", &TestPKI::auth, {&TestPKI::otherIntermediate, &TestPKI::root}, 1},
        ChainCase{"NotACertificate", &TestPKI::notACertificate, {&TestPKI::root, &TestPKI::intermediate}, 0},
        ChainCase{"NoCertificate", &TestPKI::empty, {&TestPKI::root, &TestPKI::intermediate}, 0}),
    [](const auto& testCase) { return testCase.param.name; });

// ---- Signing failures

struct FailureCase {
    std::string name;
    // nullopt stands for a failure that came without a PKCS#11 code; the text then ends after the
    // algorithm.
    std::optional<CK_RV> failure;
    std::string_view algorithm;
    SelfTestState result;
};

class SigningFailure : public ::testing::TestWithParam<FailureCase> {};

// PIN codes get their own text without the algorithm, and a cancelled call becomes the cancelled
// state, not a failure. Other codes give the algorithm, the code's name and its decimal value:
// 0x999 has no known name and ends in [PKCS#11 2457], while CKR_VENDOR_DEFINED + 5 keeps the
// vendor name with the full value 2147483653.
TEST_P(SigningFailure, BecomesTheTestsResult) {
    EXPECT_EQ(signingFailure(GetParam().failure, GetParam().algorithm), GetParam().result);
}

// Expected for three codes: a wrong PIN, one of the wrong length and one with invalid characters.
// The 3 is part of the fixed text, not the number of tries left.
const auto refused =
    SelfTestState::failed("PIN nije prihvaćen. Pažnja: posle 3 pogrešna pokušaja PIN se blokira.");
const auto blocked = SelfTestState::failed("PIN je blokiran. Deblokada se radi u policijskoj upravi.");

INSTANTIATE_TEST_SUITE_P(
    Failures, SigningFailure,
    ::testing::Values(
        FailureCase{"NoCode", std::nullopt, pssName,
                    SelfTestState::failed("Potpis nije uspeo (PSS (TLS 1.3)).")},
        FailureCase{"NoCodeFirstAlgorithm", std::nullopt, pkcs1Name,
                    SelfTestState::failed("Potpis nije uspeo (PKCS#1 v1.5 (TLS 1.2)).")},
        FailureCase{"WrongPIN", CKR_PIN_INCORRECT, pkcs1Name, refused},
        FailureCase{"BlockedPIN", CKR_PIN_LOCKED, pkcs1Name, blocked},
        FailureCase{"PINTooShortOrLong", CKR_PIN_LEN_RANGE, pkcs1Name, refused},
        FailureCase{"Cancelled", CKR_FUNCTION_CANCELED, pkcs1Name, SelfTestState::cancelled()},
        FailureCase{"PINNotDigits", CKR_PIN_INVALID, pkcs1Name, refused},
        FailureCase{
            "CardRemoved", CKR_DEVICE_REMOVED, pssName,
            SelfTestState::failed("Potpis nije uspeo (PSS (TLS 1.3)): CKR_DEVICE_REMOVED [PKCS#11 50]")},
        FailureCase{"NotLoggedIn", CKR_USER_NOT_LOGGED_IN, pkcs1Name,
                    SelfTestState::failed(
                        "Potpis nije uspeo (PKCS#1 v1.5 (TLS 1.2)): CKR_USER_NOT_LOGGED_IN [PKCS#11 257]")},
        FailureCase{
            "MechanismRefused", CKR_MECHANISM_INVALID, pssName,
            SelfTestState::failed("Potpis nije uspeo (PSS (TLS 1.3)): CKR_MECHANISM_INVALID [PKCS#11 112]")},
        FailureCase{"VendorCode", CKR_VENDOR_DEFINED + 5, pssName,
                    SelfTestState::failed(
                        "Potpis nije uspeo (PSS (TLS 1.3)): CKR_VENDOR_DEFINED [PKCS#11 2147483653]")},
        FailureCase{
            "UnknownCode", 0x999, pssName,
            SelfTestState::failed("Potpis nije uspeo (PSS (TLS 1.3)): nepoznata greška [PKCS#11 2457]")}),
    [](const auto& testCase) { return testCase.param.name; });

// ---- Tries left after a refused PIN

struct RefusalCase {
    std::string name;
    CK_RV failure;
    // nullopt when the token's flags could not be read.
    std::optional<CK_FLAGS> tokenFlags;
    // 0 means blocked; nullopt means that the number is not known or that no try was used.
    std::optional<int> triesLeft;
};

class TriesAfterRefusal : public ::testing::TestWithParam<RefusalCase> {};

// The code is decisive first: only CKR_PIN_INCORRECT makes the flags count, and CKR_PIN_LOCKED
// gives 0 even without flags.
TEST_P(TriesAfterRefusal, ComeFromTheCodeAndTheTokensFlags) {
    EXPECT_EQ(triesLeftAfterRefusal(GetParam().failure, GetParam().tokenFlags), GetParam().triesLeft);
}

// Flags of a usable token that say nothing about tries, so a wrong PIN with these alone gives
// nullopt.
constexpr CK_FLAGS plain = CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED | CKF_TOKEN_INITIALIZED;

// The strongest flag has to win. COUNT_LOW alone gives 2, but COUNT_LOW together with FINAL_TRY
// gives 1, so testing COUNT_LOW first would report one try too many.
INSTANTIATE_TEST_SUITE_P(
    Refusals, TriesAfterRefusal,
    ::testing::Values(RefusalCase{"Locked", CKR_PIN_LOCKED, std::nullopt, 0},
                      RefusalCase{"LockedWhateverTheFlags", CKR_PIN_LOCKED, plain, 0},
                      RefusalCase{"WrongCountLow", CKR_PIN_INCORRECT, plain | CKF_USER_PIN_COUNT_LOW, 2},
                      RefusalCase{"WrongFinalTry", CKR_PIN_INCORRECT,
                                  plain | CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY, 1},
                      RefusalCase{"WrongFlagsLocked", CKR_PIN_INCORRECT, plain | CKF_USER_PIN_LOCKED, 0},
                      RefusalCase{"WrongNoCountFlags", CKR_PIN_INCORRECT, plain, std::nullopt},
                      RefusalCase{"WrongFlagsUnreadable", CKR_PIN_INCORRECT, std::nullopt, std::nullopt},
                      // Refused before the card: nothing was counted.
                      RefusalCase{"LengthOutOfRange", CKR_PIN_LEN_RANGE, plain | CKF_USER_PIN_COUNT_LOW,
                                  std::nullopt},
                      RefusalCase{"NotDigits", CKR_PIN_INVALID, plain | CKF_USER_PIN_FINAL_TRY, std::nullopt},
                      RefusalCase{"CardRemoved", CKR_DEVICE_REMOVED, plain, std::nullopt}),
    [](const auto& testCase) { return testCase.param.name; });

// Covers a signature that was returned but does not verify, so there is no failure code to show
// and the text names only the algorithm.
TEST(BadSignature, NamesTheAlgorithm) {
    EXPECT_EQ(
        badSignatureText(pssName),
        "Kartica je vratila neispravan potpis (PSS (TLS 1.3)). Prijava neće raditi — javi nam ovu grešku.");
}

}  // namespace
}  // namespace lumid::monitor::selftest
