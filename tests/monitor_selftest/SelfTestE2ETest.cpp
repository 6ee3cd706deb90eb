// lumid-cli selftest through pcscd, the virtual card and the module registered with p11-kit in a
// temporary home: the probe finds the card's token as the app's poll does, installs the CA certificates,
// asks for the PIN on standard input and signs through the module. p11-kit ignores a user's own
// configuration for root, so as root the CLI runs as nobody (the home is given to it). p11-kit would also
// load OpenSC's module from /usr/share/p11-kit/modules; the home switches it off, and every test checks
// that, with pcscd out of reach, before the card goes in.
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "TemporaryHome.hpp"
#include "VirtualReader.hpp"
#include "lumid/card/CardCertificate.hpp"

namespace lumid::selftest {
namespace {

namespace fs = std::filesystem;

constexpr uid_t nobody = 65534;
constexpr const char* setpriv = "/usr/bin/setpriv";
const std::string refusedPIN = "PIN nije prihvaćen. Pažnja: posle 3 pogrešna pokušaja PIN se blokira.";
const std::string blockedPIN = "PIN je blokiran. Deblokada se radi u policijskoj upravi.";
const std::string pinForm = "PIN mora imati od 4 do 8 cifara.";

bool runningAsRoot() {
    return geteuid() == 0;
}

// `command` as the owner of the temporary home.
std::vector<std::string> asHomeOwner(std::vector<std::string> command) {
    if (runningAsRoot()) {
        command.insert(command.begin(), {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    return command;
}

// As root, the home and everything in it go to nobody, who runs the CLI there.
void handOver(const fs::path& home) {
    if (!runningAsRoot()) return;
    const auto give = [](const fs::path& path) {
        if (lchown(path.c_str(), nobody, nobody) != 0) throw std::runtime_error("chown " + path.string());
    };
    give(home);
    for (const auto& entry : fs::recursive_directory_iterator(home)) give(entry.path());
}

// The subject's common name of the PEM certificate in `file`, as UTF-8.
std::string commonNameOf(const fs::path& file) {
    const std::unique_ptr<FILE, decltype(&fclose)> in(fopen(file.c_str(), "r"), &fclose);
    if (!in) throw std::runtime_error("cannot open " + file.string());
    const openssl::X509Ptr certificate(PEM_read_X509(in.get(), nullptr, nullptr, nullptr));
    if (!certificate) throw std::runtime_error("not a certificate: " + file.string());
    const X509_NAME* subject = X509_get_subject_name(certificate.get());
    const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    unsigned char* text = nullptr;
    const int length =
        ASN1_STRING_to_UTF8(&text, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
    const openssl::BufferPtr owned(text);
    if (length < 0) throw std::runtime_error("no common name in " + file.string());
    return std::string(reinterpret_cast<const char*>(owned.get()), static_cast<std::size_t>(length));
}

bool hasLine(const std::string& output, const std::string& line) {
    const auto lines = linesOf(output);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class SelfTestThroughP11Kit : public e2e::RealStack {
protected:
    void SetUp() override {
        RealStack::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The module shows every reader: a card in another one could be the token the test finds.
        for (const auto& name : manager_->slotNames()) {
            const auto slot = manager_->slotNamed(name);
            if (name != e2e::readerName && slot && slot->state() == card::SlotState::validCard) {
                GTEST_SKIP() << "a card is in \"" << name << "\"; the self test would find its token";
            }
        }
        if (runningAsRoot() && !fs::exists(setpriv)) {
            GTEST_SKIP() << "running as root without setpriv: p11-kit would ignore the temporary home";
        }
        // OpenSC must not talk to the virtual card: enabled only in a program that does not exist.
        writeText(home_.path() / ".config" / "pkcs11" / "modules" / "opensc-pkcs11.module",
                  "enable-in: lumid-selftest-no-such-program\n");
        handOver(home_.path());
        const auto modules = runProcess(asHomeOwner({"p11-kit", "list-modules"}),
                                        {"PCSCLITE_CSOCK_NAME=/nonexistent/lumid-selftest/pcscd.comm"});
        ASSERT_EQ(modules.exitStatus, 0) << modules.out << modules.err;
        for (const auto& line : linesOf(modules.out)) {
            ASSERT_FALSE(line.starts_with("opensc")) << "OpenSC's module is not switched off\n"
                                                     << modules.out;
        }
    }

    ProcessResult cli(std::vector<std::string> args, const std::string& input = {}) const {
        args.insert(args.begin(), LUMID_CLI_PATH);
        return runProcess(asHomeOwner(std::move(args)), {}, input);
    }

    void registerModule() const {
        const auto registered = cli({"register-module"});
        ASSERT_EQ(registered.exitStatus, 0) << registered.out << registered.err;
    }

    int triesLeft() const {
        const auto tries = cli({"tries", "--reader", e2e::readerName});
        EXPECT_EQ(tries.exitStatus, 0) << tries.out << tries.err;
        return nlohmann::json::parse(tries.out).at("pinTriesLeft").get<int>();
    }

    TemporaryHome home_;
};

// Without our token, with or without a card, the test does not start.
const std::string noToken = "Sistem još ne nudi karticu browserima";

TEST_F(SelfTestThroughP11Kit, NoCardNoToken) {
    ASSERT_NO_FATAL_FAILURE(registerModule());
    const auto result = cli({"selftest"}, "1234\n");
    EXPECT_EQ(result.exitStatus, 2) << result.out << result.err;
    EXPECT_TRUE(result.err.starts_with(noToken)) << result.err;
    EXPECT_EQ(result.out, "");
}

TEST_F(SelfTestThroughP11Kit, ModuleNotRegisteredNoToken) {
    insertVirtualCard();
    const auto result = cli({"selftest"}, "1234\n");
    EXPECT_EQ(result.exitStatus, 2) << result.out << result.err;
    EXPECT_TRUE(result.err.starts_with(noToken)) << result.err;
    EXPECT_EQ(triesLeft(), 3);
}

struct SelfTestCase {
    std::string name;
    nlohmann::json profile;
    std::string input;                 // standard input, where the PIN is read
    std::vector<std::string> failure;  // the lines that tell why; none when the test passes
    int triesLeft;                     // on the card afterwards
};

class SelfTestOutcome : public SelfTestThroughP11Kit, public ::testing::WithParamInterface<SelfTestCase> {};

TEST_P(SelfTestOutcome, ReportsWhatTheCardDid) {
    const SelfTestCase& row = GetParam();
    insertVirtualCard(row.profile);
    ASSERT_NO_FATAL_FAILURE(registerModule());

    const auto result = cli({"selftest"}, row.input);
    if (row.failure.empty()) {
        const TemporaryDirectory exported("lumid-selftest-certificates");
        const auto auth = commonNameOf(e2e::exportedCertificates(row.profile, exported.path()) / "auth.pem");
        EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
        EXPECT_EQ(result.out, "PIN je ispravan\nNa portalu izaberi sertifikat „" + auth + "“.\n");
    } else {
        EXPECT_EQ(result.exitStatus, 1) << result.out << result.err;
        EXPECT_EQ(result.out, "");
        for (const auto& line : row.failure)
            EXPECT_TRUE(hasLine(result.err, line)) << line << "\n" << result.err;
    }
    // One VERIFY at most: a refused PIN ends the test before the second signature would try again.
    EXPECT_EQ(triesLeft(), row.triesLeft);
}

INSTANTIATE_TEST_SUITE_P(
    Cards, SelfTestOutcome,
    ::testing::Values(
        SelfTestCase{"RightPIN", nlohmann::json::object(), "1234\n", {}, 3},
        SelfTestCase{"OwnPIN", {{"pin", "86420975"}}, "86420975\n", {}, 3},
        SelfTestCase{"AuthOnlyCard", {{"certificates", {{"sign", nullptr}}}}, "1234\n", {}, 3},
        SelfTestCase{"WrongPIN", nlohmann::json::object(), "1111\n", {"Prijava neće raditi", refusedPIN}, 2},
        SelfTestCase{"LastTryWrong", {{"triesLeft", 1}}, "4321\n", {"Prijava neće raditi", blockedPIN}, 0},
        SelfTestCase{"BlockedCard", {{"triesLeft", 0}}, "1234\n", {"Prijava neće raditi", blockedPIN}, 0},
        SelfTestCase{"PINTooShort", nlohmann::json::object(), "12\n", {"Prijava neće raditi", pinForm}, 3},
        SelfTestCase{
            "PINTooLong", nlohmann::json::object(), "123456789\n", {"Prijava neće raditi", pinForm}, 3},
        SelfTestCase{"PINNotDigits", nlohmann::json::object(), "12ab\n", {"Prijava neće raditi", pinForm}, 3},
        SelfTestCase{
            "PINWithASpace", nlohmann::json::object(), "12 4\n", {"Prijava neće raditi", pinForm}, 3},
        SelfTestCase{"NoPINGiven",
                     nlohmann::json::object(),
                     "",
                     {"Provera prekinuta", "PIN nije unet. Ništa nije potrošeno."},
                     3},
        SelfTestCase{
            "SignOnlyCard",
            {{"certificates", {{"auth", nullptr}}}},
            "1234\n",
            {"Prijava neće raditi",
             "Sistem ne vidi sertifikat za autentifikaciju sa kartice. Izvadi i ponovo ubaci karticu."},
            3}),
    [](const auto& testCase) { return testCase.param.name; });

}  // namespace
}  // namespace lumid::selftest
