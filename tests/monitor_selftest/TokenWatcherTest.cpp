// The token watcher over p11-kit's registered modules: our module registered, changed or removed while
// the watcher lives is seen at its next call, and a module registered under another name is never used.
// p11-kit's trust module with one CA certificate stands in for our module. p11-kit reads a user's own
// registrations only for an ordinary user, so as root the test runs itself again as nobody.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "P11Kit.hpp"
#include "Process.hpp"
#include "TemporaryHome.hpp"
#include "lumid/monitor/TokenWatcher.hpp"

namespace lumid::monitor {
namespace {

constexpr const char* setpriv = "/usr/bin/setpriv";

struct PlaceCase {
    std::string name;
    bool xdgConfigHome;  // the registrations under $XDG_CONFIG_HOME, else under ~/.config
};

class TokenWatcherRegistrations : public ::testing::TestWithParam<PlaceCase> {
protected:
    // Runs this very test as nobody; false when it ran here.
    bool ranAsNobody() {
        if (geteuid() != 0) return false;
        if (!fs::exists(setpriv)) {
            ADD_FAILURE() << "running as root without " << setpriv;
            return true;
        }
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string filter =
            std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
        const auto result = runProcess({setpriv, "--reuid=65534", "--regid=65534", "--clear-groups",
                                        fs::read_symlink("/proc/self/exe").string(), filter});
        EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
        EXPECT_NE(result.out.find("[  PASSED  ] 1 test."), std::string::npos) << result.out;
        return true;
    }
};

bool listsOurModule(TokenWatcher& watcher) {
    const auto ids = watcher.tokenIDs();
    return std::any_of(ids.begin(), ids.end(), [](const std::string& id) { return id.starts_with(tokenPrefix() + ":"); });
}

TEST_P(TokenWatcherRegistrations, ChangesAreSeenAtTheNextCall) {
    if (ranAsNobody()) return;
    const TemporaryHome home;
    std::optional<ScopedEnvironment> xdg;
    if (GetParam().xdgConfigHome) xdg.emplace("XDG_CONFIG_HOME", (home.path() / "xdg").string());
    const fs::path modules =
        (GetParam().xdgConfigHome ? home.path() / "xdg" : home.path() / ".config") / "pkcs11" / "modules";
    // The system's modules stay out: OpenSC would talk to the reader service.
    for (const auto& directory : p11kit::systemModuleDirectories()) {
        std::error_code error;
        for (const auto& file : fs::directory_iterator(directory, error)) {
            if (file.path().extension() == ".module")
                writeText(modules / file.path().filename(), "enable-in: lumid-no-such-program\n");
        }
    }
    // p11-kit's trust module, with a token for one directory holding a CA certificate.
    const fs::path anchors = home.path() / "anchors";
    const auto exported = runProcess({LUMID_VCARD_PATH, "--pki-dir", (home.path() / "pki").string(),
                                      "--export-certs", anchors.string()});
    ASSERT_EQ(exported.exitStatus, 0) << exported.err;
    const fs::path registration = modules / "lumid.module";
    const std::string enabled = "module: p11-kit-trust.so\nx-init-reserved: paths=" + anchors.string() + "\n";

    const auto watcher = makeP11KitTokenWatcher();
    EXPECT_FALSE(listsOurModule(*watcher));
    writeText(modules / "lumid-other.module", enabled);
    EXPECT_EQ(watcher->tokenIDs(), std::vector<std::string>{}) << "a module registered under another name";

    writeText(registration, enabled);
    EXPECT_TRUE(listsOurModule(*watcher)) << "registered after the watcher started";
    EXPECT_TRUE(listsOurModule(*watcher));

    writeText(registration, enabled + "enable-in: lumid-no-such-program\n");
    EXPECT_FALSE(listsOurModule(*watcher)) << "switched off in its file";

    writeText(registration, enabled);
    EXPECT_TRUE(listsOurModule(*watcher)) << "switched on again";

    fs::remove(registration);
    EXPECT_FALSE(listsOurModule(*watcher)) << "its file removed";
}

INSTANTIATE_TEST_SUITE_P(Places, TokenWatcherRegistrations,
                         ::testing::Values(PlaceCase{"UnderTheHome", false},
                                           PlaceCase{"UnderXDGConfigHome", true}),
                         [](const auto& testCase) { return testCase.param.name; });

}  // namespace
}  // namespace lumid::monitor
