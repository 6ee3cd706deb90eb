// The panel as a popup by the tray icon: borderless above the others, closed when the user turns to
// another program, opened and closed by clicks on the icon, and a click that itself took the focus
// away not opening the popup again right after it closed.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <chrono>
#include <ostream>
#include <vector>

#include "lumid/ui/shell/TrayPopup.hpp"

namespace lumid::ui::shell {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const QPoint byTheIcon{1500, 40};
const QPoint elsewhere{300, 700};

// What happens to the popup, one step at a time.
enum class Step { show, click, otherProgramTakesFocus, ownWindowTakesFocus, wait100ms, wait2s };

struct PopupCase {
    const char* name;
    std::vector<Step> steps;
    bool visible;
};

void PrintTo(const PopupCase& popupCase, std::ostream* out) {
    *out << popupCase.name;
}

class TrayPopupTest : public ::testing::TestWithParam<PopupCase> {
protected:
    TrayPopupTest() {
        window.resize(360, 480);
        other.resize(200, 100);
    }
    ~TrayPopupTest() override {
        window.hide();
        other.hide();
    }

    void run(Step step) {
        switch (step) {
            case Step::show:
                popup.show(byTheIcon);
                break;
            case Step::click:
                popup.toggle(byTheIcon);
                break;
            case Step::otherProgramTakesFocus:
                // The app's state follows the focus: no window of the app has it any more.
                emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
                break;
            case Step::ownWindowTakesFocus:
                other.show();
                other.requestActivate();
                ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
                break;
            case Step::wait100ms:
                now += 100ms;
                break;
            case Step::wait2s:
                now += 2s;
                break;
        }
        QCoreApplication::processEvents();
    }

    QWindow window;
    QWindow other;
    Clock::time_point now = Clock::now();
    TrayPopup popup{window, [this] { return now; }};
};

TEST_P(TrayPopupTest, OpensAndClosesAsAMenuBarPanelDoes) {
    for (const Step step : GetParam().steps) run(step);
    EXPECT_EQ(window.isVisible(), GetParam().visible);
}

using enum Step;
INSTANTIATE_TEST_SUITE_P(
    Steps, TrayPopupTest,
    ::testing::Values(
        PopupCase{"ClickOpens", {click}, true},
        PopupCase{"ShowOpens", {show}, true},
        // A tray that takes no focus: the second click reaches the open popup.
        PopupCase{"SecondClickCloses", {click, click}, false},
        PopupCase{"ThirdClickOpensAgain", {click, click, click}, true},
        PopupCase{"FocusElsewhereCloses", {click, otherProgramTakesFocus}, false},
        // A tray host that takes the focus: the popup closed for it, and then the click arrives.
        PopupCase{"ClickThatTookTheFocusDoesNotReopen", {click, otherProgramTakesFocus, wait100ms, click}, false},
        PopupCase{"ALaterClickOpensAgain", {click, otherProgramTakesFocus, wait2s, click}, true},
        PopupCase{"OnlyTheFirstClickCountsAsClosing", {click, otherProgramTakesFocus, click, click}, true},
        // The PIN window, the settings or a dialogue of the app.
        PopupCase{"OwnWindowKeepsItOpen", {click, ownWindowTakesFocus}, true},
        PopupCase{"FocusLostWhileClosedChangesNothing", {otherProgramTakesFocus, click}, true},
        PopupCase{"ShowAfterFocusLossOpens", {click, otherProgramTakesFocus, show}, true},
        PopupCase{"ShowWhileOpenKeepsItOpen", {click, show}, true}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(TrayPopup, IsABorderlessWindowAboveTheOthersAtTheGivenPlace) {
    QWindow window;
    window.resize(360, 480);
    TrayPopup popup(window);
    popup.toggle(byTheIcon);
    EXPECT_TRUE(window.flags().testFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint));
    EXPECT_EQ(window.position(), byTheIcon);
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window)) << "the popup takes the focus, so leaving it closes it";

    popup.show(elsewhere);
    EXPECT_EQ(window.position(), elsewhere) << "a later start of the app moves the open popup";
    window.hide();
}

}  // namespace
}  // namespace lumid::ui::shell
