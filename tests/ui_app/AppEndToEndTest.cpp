// `lumid` as a user meets it, on a virtual X display without a tray: the panel opens as a window at
// start, follows the virtual card in and out of pcscd's first reader, offers the card to browsers
// through the module it registered for the user at start, and a second start only asks the running
// instance to show its panel. p11-kit ignores a user's own module registrations for root, so as root
// the app runs as nobody, in a home given to nobody.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "DesktopSession.hpp"
#include "Process.hpp"
#include "lumid/card/PCSC.hpp"

namespace lumid {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The reader the app follows: pcscd lists the vpcd driver's first reader first.
const std::string vcardPort = "35963";
// The default virtual card's holder.
const std::string holderName = "PETAR PETROVIĆ";
const std::string insertCardTitle = "Ubaci ličnu kartu";
const std::string readyTitle = "Kartica je spremna";
// Reading the card, registering the module and loading NSS's tools take their time on a busy machine.
constexpr auto patience = 120s;

// What the panel shows, as the app's state lines tell it.
struct PanelState {
    std::string title;
    std::string holder;  // the name on the card picture
    bool portals;        // the portal block, shown exactly when the card is usable, as is the tray's ready icon

    bool operator==(const PanelState&) const = default;
};

std::ostream& operator<<(std::ostream& out, const PanelState& state) {
    return out << '"' << state.title << "\" with \"" << state.holder << "\", portals "
               << (state.portals ? "shown" : "hidden");
}

class AppEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        const bool required = std::getenv("LUMID_E2E_REQUIRED") != nullptr;
        if (!card::makePCSCSlotManager()) {
            if (required) FAIL() << "pcscd is not reachable";
            GTEST_SKIP() << "pcscd is not reachable; scripts/test.sh starts it";
        }
        if (!DesktopSession::available()) {
            if (required) FAIL() << "Xvfb is not installed (Debian package xvfb)";
            GTEST_SKIP() << "Xvfb is not installed; scripts/test.sh installs it";
        }
        if (!DesktopSession::ordinaryUserAvailable()) FAIL() << "running as root without setpriv";
        session_ = std::make_unique<DesktopSession>(DesktopSession::User::ordinary);
        // The app finds its module one level up from its own folder, as in the build tree.
        const fs::path module = fs::path(LUMID_APP_PATH).parent_path().parent_path() / "token" / "pkcs11" /
                                fs::path(LUMID_PKCS11_MODULE).filename();
        ASSERT_EQ(fs::path(LUMID_PKCS11_MODULE), module) << "the module is not where the app looks for it";
        for (const fs::path& file : {fs::path(LUMID_APP_PATH), module}) {
            ASSERT_TRUE(session_->canRead(file))
                << "the app's user cannot read " << file
                << ": every folder above the build tree must be searchable by all users (chmod o+x)";
        }
        fs::create_directories(renders_);
        environment_ = session_->environment();
        environment_.push_back("LUMID_WINDOW_GRAB=" + grab().string());
    }

    void insertCard() {
        fs::create_directories(LUMID_APP_WORK_DIR);
        vcard_ = std::make_unique<BackgroundProcess>(std::vector<std::string>{
            LUMID_VCARD_PATH, "--port", vcardPort, "--pki-dir", (fs::path(LUMID_APP_WORK_DIR) / "pki").string()});
        ASSERT_TRUE(vcard_->waitForLine("inserted", patience)) << vcard_->output();
    }

    void startApp() { app_ = std::make_unique<BackgroundProcess>(session_->command({LUMID_APP_PATH}), environment_); }

    void removeCard() {
        vcard_->signal(SIGUSR1);
        ASSERT_TRUE(vcard_->waitForLine("removed", patience)) << vcard_->output();
    }

    // Follows the app's state lines until the panel shows `expected`; returns at the line that completes it.
    void expectPanel(const PanelState& expected) {
        while (const auto line = app_->waitForLine("", patience)) {
            if (line->starts_with(statePrefix)) {
                const auto bar = line->find(" | ");
                panel_.title = line->substr(statePrefix.size(), bar - statePrefix.size());
                panel_.holder = bar == std::string::npos ? "" : line->substr(bar + 3);
            } else if (line->starts_with(portalsPrefix)) {
                panel_.portals = line->substr(portalsPrefix.size()) == "shown";
            } else {
                continue;
            }
            if (panel_ == expected) return;
        }
        FAIL() << "the panel never showed " << expected << "; last " << panel_ << "; the app printed:\n"
               << app_->output();
    }

    // Waits for the line `expected` from the app, skipping others.
    void expectLine(const std::string& expected) {
        while (const auto line = app_->waitForLine(expected, patience)) {
            if (*line == expected) return;
        }
        FAIL() << "no line \"" << expected << "\"; the app printed:\n" << app_->output();
    }

    // Waits until the panel shows `holder` on the card picture, whatever the status line says.
    void expectHolder(const std::string& holder) {
        const std::string ending = " | " + holder;
        while (const auto line = app_->waitForLine("state: ", patience)) {
            if (line->ends_with(ending)) return;
        }
        FAIL() << "the panel never showed " << holder << "; the app printed:\n" << app_->output();
    }

    // Whether the app has registered our module for the user: p11-kit's module file, then Chromium's NSS
    // database, the last place. Waits for the database, whose tools must not outlive the test's home.
    bool moduleRegistered() const {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        const fs::path nssModules = session_->home() / ".pki" / "nssdb" / "pkcs11.txt";
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream in(nssModules);
            const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            if (text.find("\nname=Lumid\n") != std::string::npos) {
                return fs::is_regular_file(session_->home() / "config" / "pkcs11" / "modules" / "lumid.module");
            }
            std::this_thread::sleep_for(200ms);
        }
        return false;
    }

    // The app's grab of its window after the last change, kept as `name` in renders/.
    void keepGrab(const std::string& name) {
        expectLine("grabbed " + grab().string());
        fs::copy_file(grab(), renders_ / name, fs::copy_options::overwrite_existing);
    }

    fs::path grab() const { return session_->home() / "panel.png"; }

    static constexpr std::string_view statePrefix = "state: ";
    static constexpr std::string_view portalsPrefix = "portals: ";
    const fs::path renders_ = LUMID_APP_RENDER_DIR;
    PanelState panel_{"", "", false};
    std::unique_ptr<DesktopSession> session_;
    std::vector<std::string> environment_;
    std::unique_ptr<BackgroundProcess> vcard_;
    // Stopped before the card and the display it uses.
    std::unique_ptr<BackgroundProcess> app_;
};

TEST_F(AppEndToEnd, PanelFollowsTheCardAndASecondStartShowsIt) {
    ASSERT_NO_FATAL_FAILURE(insertCard());
    startApp();
    ASSERT_NO_FATAL_FAILURE(expectHolder(holderName));
    ASSERT_NO_FATAL_FAILURE(keepGrab("panel-card.png"));

    // A second start ends at once and the running instance shows its panel.
    const auto result = runProcess(session_->command({"timeout", "60", LUMID_APP_PATH}), environment_);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "") << "the second start ran as an instance of its own";
    ASSERT_NO_FATAL_FAILURE(expectLine("shown"));

    ASSERT_NO_FATAL_FAILURE(removeCard());
    // The status asks for the card again and the card picture is empty.
    ASSERT_NO_FATAL_FAILURE(expectLine("state: " + insertCardTitle + " | "));
    ASSERT_NO_FATAL_FAILURE(keepGrab("panel-no-card.png"));

    EXPECT_TRUE(moduleRegistered()) << "the module was not registered for the user at start";
}

// The module the app registered at start gives the card's token to p11-kit: the card is ready for
// browsers, with the portal buttons, until it is taken out.
TEST_F(AppEndToEnd, CardIsOfferedToBrowsersUntilItIsTakenOut) {
    ASSERT_NO_FATAL_FAILURE(insertCard());
    startApp();
    ASSERT_NO_FATAL_FAILURE(expectPanel({readyTitle, holderName, true}));
    ASSERT_NO_FATAL_FAILURE(keepGrab("panel-ready.png"));

    ASSERT_NO_FATAL_FAILURE(removeCard());
    ASSERT_NO_FATAL_FAILURE(expectPanel({insertCardTitle, "", false}));
}

}  // namespace
}  // namespace lumid
