// `lumid` as a user meets it, on a virtual X display without a tray: the panel opens as a window at
// start, follows the virtual card in and out of pcscd's first reader, and a second start only asks
// the running instance to show its panel.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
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
// Reading the card, registering the module and loading NSS's tools take their time on a busy machine.
constexpr auto patience = 120s;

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
        session_ = std::make_unique<DesktopSession>();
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

    void startApp() { app_ = std::make_unique<BackgroundProcess>(std::vector<std::string>{LUMID_APP_PATH}, environment_); }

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

    const fs::path renders_ = LUMID_APP_RENDER_DIR;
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
    const auto result = runProcess({"timeout", "60", LUMID_APP_PATH}, environment_);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "") << "the second start ran as an instance of its own";
    ASSERT_NO_FATAL_FAILURE(expectLine("shown"));

    vcard_->signal(SIGUSR1);
    ASSERT_TRUE(vcard_->waitForLine("removed", patience)) << vcard_->output();
    // The status asks for the card again and the card picture is empty.
    ASSERT_NO_FATAL_FAILURE(expectLine("state: " + insertCardTitle + " | "));
    ASSERT_NO_FATAL_FAILURE(keepGrab("panel-no-card.png"));

    EXPECT_TRUE(moduleRegistered()) << "the module was not registered for the user at start";
}

}  // namespace
}  // namespace lumid
