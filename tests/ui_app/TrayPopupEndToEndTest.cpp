// `lumid` with a tray on a virtual X display (trayer, an XEmbed tray host): no window at start, a
// click on the icon opens the panel as a popup just below it inside the screen, a second click closes
// it, and the panel closes when another program takes the focus. Windows are found and clicked with
// xdotool, as a user would click them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DesktopSession.hpp"
#include "Process.hpp"

namespace lumid {
namespace {

using namespace std::chrono_literals;

constexpr auto patience = 60s;
// The popup's gap to the icon and to the screen's edges.
constexpr int margin = 6;

struct Box {
    int x = 0, y = 0, width = 0, height = 0;
};

std::ostream& operator<<(std::ostream& out, const Box& box) {
    return out << box.width << "x" << box.height << "+" << box.x << "+" << box.y;
}

class TrayPopupEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* program : {"trayer", "xdotool"}) {
            if (runProcess({"sh", "-c", std::string("command -v ") + program}).exitStatus == 0) continue;
            if (std::getenv("LUMID_E2E_REQUIRED")) FAIL() << program << " is not installed";
            GTEST_SKIP() << program << " is not installed; scripts/test.sh installs it";
        }
        if (!DesktopSession::available()) GTEST_SKIP() << "Xvfb is not installed; scripts/test.sh installs it";
        session_ = std::make_unique<DesktopSession>();
        // A tray at the top right corner, there before the app asks for one.
        tray_ = std::make_unique<BackgroundProcess>(
            std::vector<std::string>{"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                                     "--width", "48", "--heighttype", "pixel", "--height", "24"},
            session_->environment());
        ASSERT_TRUE(waitUntil([&] { return trayWindow().has_value(); })) << "trayer did not start";
        app_ = std::make_unique<BackgroundProcess>(std::vector<std::string>{LUMID_APP_PATH}, session_->environment());
        ASSERT_TRUE(app_->waitForLine("state: ", patience)) << app_->output();
    }

    std::string xdotool(const std::vector<std::string>& arguments) const {
        std::vector<std::string> command{"xdotool"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return runProcess(command, session_->environment()).out;
    }

    std::optional<std::string> trayWindow() const {
        std::istringstream ids(xdotool({"search", "--onlyvisible", "--name", "^panel$"}));
        std::string id;
        if (ids >> id) return id;
        return std::nullopt;
    }

    // The app's mapped windows, where they are on the screen.
    std::vector<Box> appWindows() const {
        std::vector<Box> boxes;
        std::istringstream ids(xdotool({"search", "--onlyvisible", "--class", "^lumid$"}));
        for (std::string id; ids >> id;) {
            // "WINDOW=…", "X=…", "Y=…", "WIDTH=…", "HEIGHT=…", "SCREEN=…"
            std::istringstream fields(xdotool({"getwindowgeometry", "--shell", id}));
            Box box;
            for (std::string field; std::getline(fields, field);) {
                const auto value = [&] { return std::atoi(field.substr(field.find('=') + 1).c_str()); };
                if (field.starts_with("X=")) box.x = value();
                if (field.starts_with("Y=")) box.y = value();
                if (field.starts_with("WIDTH=")) box.width = value();
                if (field.starts_with("HEIGHT=")) box.height = value();
            }
            if (box.width > 1 && box.height > 1) boxes.push_back(box);
        }
        return boxes;
    }

    // The tray icon is the app's small window, the panel its large one.
    std::optional<Box> appWindow(bool large) const {
        for (const Box& box : appWindows()) {
            if ((box.width > 100) == large) return box;
        }
        return std::nullopt;
    }
    std::optional<Box> icon() const { return appWindow(false); }
    std::optional<Box> panel() const { return appWindow(true); }

    // A click of its own: after the desktop's double-click interval (Qt's default is 0.4 s), since the
    // app takes the second click of a double click as part of the first.
    void clickIcon() const {
        std::this_thread::sleep_for(1s);
        const Box box = *icon();
        // Both go through XTest in order; mousemove's --sync would wait for a move that is not needed.
        xdotool({"mousemove", std::to_string(box.x + box.width / 2), std::to_string(box.y + box.height / 2),
                 "click", "1"});
    }

    template <class Condition>
    static bool waitUntil(Condition condition) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }

    bool panelOpens() const { return waitUntil([&] { return panel().has_value(); }); }
    bool panelCloses() const { return waitUntil([&] { return !panel().has_value(); }); }

    std::unique_ptr<DesktopSession> session_;
    std::unique_ptr<BackgroundProcess> tray_;
    // Stopped before the tray and the display it uses.
    std::unique_ptr<BackgroundProcess> app_;
};

TEST_F(TrayPopupEndToEnd, IconOpensAndClosesThePanelBelowIt) {
    ASSERT_TRUE(waitUntil([&] { return icon().has_value(); })) << "the icon never reached the tray";
    EXPECT_FALSE(panel()) << "with a tray the app starts without a window";

    clickIcon();
    ASSERT_TRUE(panelOpens()) << app_->output();
    const Box box = *panel();
    const Box iconBox = *icon();
    EXPECT_GE(box.y, iconBox.y + iconBox.height) << box << " is not below the icon " << iconBox;
    EXPECT_LE(box.x + box.width, 1024 - margin) << box << " goes past the screen's right edge";
    EXPECT_GE(box.x + box.width, iconBox.x + iconBox.width / 2) << box << " is not under the icon " << iconBox;

    clickIcon();
    EXPECT_TRUE(panelCloses()) << "a click on the icon leaves the open panel";

    clickIcon();
    ASSERT_TRUE(panelOpens());
}

TEST_F(TrayPopupEndToEnd, PanelClosesWhenAnotherProgramTakesTheFocus) {
    ASSERT_TRUE(waitUntil([&] { return icon().has_value(); }));
    clickIcon();
    ASSERT_TRUE(panelOpens()) << app_->output();

    xdotool({"windowfocus", "--sync", *trayWindow()});
    EXPECT_TRUE(panelCloses()) << "the panel stayed open behind the program the user turned to";

    // Well after the focus left (clickIcon waits a second): the click opens the panel again.
    clickIcon();
    EXPECT_TRUE(panelOpens());
}

}  // namespace
}  // namespace lumid
