// lumid-cli install-ca in a temporary home: the build tree's CA files go into ~/.pki/nssdb.
#include <regex>

#include "CATestSupport.hpp"
#include "RegistrationHome.hpp"

namespace lumid::monitor::ca_test {
namespace {

using registration::runCli;

// What lumid-cli install-ca says first on standard error when the build ships the test CA.
std::vector<std::string> testCAWarning() {
    // An empty list lets the callers compare and count in the same way for both kinds of build.
    if (!LUMID_TEST_CA_BUILD) return {};
    return {
        "Upozorenje: MUPRootCA4 i MUPGradjaniCA4 ove verzije su probni CA virtuelne kartice, ne MUP-ovi: "
        "samo za razvoj"};
}

TEST(InstallCACommand, InstallsBothIntoTheUsersDatabaseThenFindsThemPresent) {
    const TemporaryHome home;
    const auto first = runCli({"install-ca"});
    EXPECT_EQ(first.exitStatus, 0) << first.err;
    EXPECT_EQ(linesOf(first.out),
              (std::vector<std::string>{rootName + ": instaliran", intermediateName + ": instaliran"}));
    EXPECT_EQ(linesOf(first.err), testCAWarning());

    // The same home is still in place, so this run meets the database the first one made.
    const auto second = runCli({"install-ca"});
    EXPECT_EQ(second.exitStatus, 0) << second.err;
    EXPECT_EQ(linesOf(second.out),
              (std::vector<std::string>{rootName + ": već postoji", intermediateName + ": već postoji"}));

    // The export looks the certificate up by nickname, so this also proves that the nickname is
    // the resource name, not just that the bytes are unchanged.
    EXPECT_EQ(exportedDER(home.chromiumDatabase(), rootName), shippedCA(rootName));
    EXPECT_EQ(exportedDER(home.chromiumDatabase(), intermediateName), shippedCA(intermediateName));
}

TEST(InstallCACommand, ADatabaseThatRefusesIsReportedOnStandardErrorWithStatus4) {
    const TemporaryHome home;
    createRefusingDatabase(home.chromiumDatabase());
    const auto result = runCli({"install-ca"});
    EXPECT_EQ(result.exitStatus, 4);
    EXPECT_EQ(result.out, "");
    auto lines = linesOf(result.err);
    const auto warning = testCAWarning();
    // The lines are indexed below, so a wrong count must stop the test. With the one-line warning
    // three lines are expected, without it two.
    ASSERT_EQ(lines.size(), warning.size() + 2) << result.err;
    EXPECT_TRUE(std::equal(warning.begin(), warning.end(), lines.begin())) << result.err;
    // Once the warning is gone, lines[0] is the root and lines[1] the intermediate in both kinds
    // of build.
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(warning.size()));
    // The number is NSS's own choice, so the pattern asks just for a negative one.
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(rootName + ": Keychain greška -[0-9]+"))) << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(intermediateName + ": Keychain greška -[0-9]+")))
        << lines[1];
}

TEST(InstallCACommand, TakesNoOptions) {
    const TemporaryHome home;
    const auto result = runCli({"install-ca", "--force"});
    EXPECT_EQ(result.exitStatus, 64);
    // A rejected option must end the command before it touches the home directory.
    EXPECT_FALSE(fs::exists(home.chromiumDatabase()));
}

}  // namespace
}  // namespace lumid::monitor::ca_test
