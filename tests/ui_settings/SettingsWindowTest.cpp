/*
 * Drives the settings window through its controller with real clicks and keys, and checks both
 * what it shows and what it changes outside, such as the autostart entry and the clipboard. The
 * fixture joins a temporary user, a model, an updater and the controller, all on a clock the tests
 * control. A test prepares files, pointer or stored values first and then calls open(), because
 * the window takes them in when it opens. Items are looked up only after that.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QCursor>
#include <QFile>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include "SettingsTestSupport.hpp"
#include "lumid/monitor/UserSettings.hpp"
#include "lumid/ui/settings/SettingsWindowController.hpp"
#include "lumid/ui/views/Views.hpp"
#include "lumid/updates/UpdateSource.hpp"
#include "lumid/updates/Updater.hpp"

namespace lumid::ui::settings::test {
namespace {

// The clock stands at noon on 16 December 2026, the same moment at which the fixture's now_
// starts. The second function answers false to whatever it is given.
updates::UpdaterPlatform fixedClock() {
    return {[] { return QDateTime(QDate(2026, 12, 16), QTime(12, 0), Qt::UTC); },
            [](const QString&) { return false; }};
}

// The settings window as the app makes it, over a temporary config home; `full`: with the module
// and an update checker (without a feed, so nothing leaves the machine).
class SettingsWindowTest : public ::testing::Test {
protected:
    // With full set to false the model has no module and the controller gets a null updater,
    // though updater_ itself is still built. The model's clock reads now_ at each call, so a test
    // can move time by assigning to it.
    explicit SettingsWindowTest(bool full = true)
        : model_(user_.model(full, sampleCredits(), [this] { return now_; })),
          updater_(std::nullopt, QStringLiteral("0.1.0"), fixedClock()),
          controller_(engine_, *model_, nullptr, full ? &updater_ : nullptr) {
        views::installViews(engine_);
    }

    // Can be called again to reopen the window. It returns a reference, so a missing window ends
    // the run through qFatal() where an ASSERT could not be used.
    QQuickWindow& open() {
        controller_.open();
        QQuickWindow* window = controller_.window();
        if (!window) qFatal("no settings window");
        if (!QTest::qWaitForWindowExposed(window)) qFatal("the settings window is not exposed");
        return *window;
    }

    // Needs an earlier open(), since it goes through the controller's window. A missing or hidden
    // item ends the run; tests that expect an item to be absent call findVisible() instead.
    QQuickItem& item(const char* objectName) {
        QQuickItem* found =
            findVisible(*controller_.window()->contentItem(), QString::fromLatin1(objectName));
        if (!found) qFatal("no visible %s", objectName);
        return *found;
    }

    // The order of the members counts. Each is built after those it refers to, and the controller,
    // declared last, is destroyed while the engine, model and updater still exist.
    const TemporaryUser user_;
    QDateTime now_{QDate(2026, 12, 16), QTime(12, 0), Qt::UTC};
    std::unique_ptr<SettingsModel> model_;
    QQmlEngine engine_;
    updates::Updater updater_;
    SettingsWindowController controller_;
};

TEST_F(SettingsWindowTest, TheLaunchSwitchWritesAndRemovesTheEntry) {
    QQuickWindow& window = open();
    QQuickItem& launch = item("launchAtLoginSwitch");
    EXPECT_EQ(launch.property("text").toString(), QStringLiteral("Pokreni Lumid pri prijavi na sistem"));
    ASSERT_FALSE(launch.property("checked").toBool());

    click(window, launch);
    EXPECT_TRUE(QFile::exists(user_.entryPath()));
    EXPECT_TRUE(launch.property("checked").toBool());

    // The keyboard works the same way.
    launch.forceActiveFocus();
    // Space goes to the item with active focus, so the switch must be given focus first. It is on
    // at this point, and the key turns it off again.
    QTest::keyClick(&window, Qt::Key_Space);
    EXPECT_FALSE(QFile::exists(user_.entryPath()));
    EXPECT_FALSE(launch.property("checked").toBool());
}

TEST_F(SettingsWindowTest, AFailedChangeShowsTheReasonAndFlipsTheSwitchBack) {
    // A file with the folder's name makes writing the entry fail. It has to be there before the
    // click.
    QFile blocker(user_.autostartDirectory());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QQuickWindow& window = open();
    QQuickItem& launch = item("launchAtLoginSwitch");
    EXPECT_EQ(findVisible(*window.contentItem(), QStringLiteral("launchError")), nullptr);

    click(window, launch);
    // The click asks for "on", the write fails, and the switch must fall back to the model's real
    // state.
    EXPECT_FALSE(launch.property("checked").toBool());
    const QQuickItem* error = findVisible(*window.contentItem(), QStringLiteral("launchError"));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->property("text").toString(), model_->errorText());
    EXPECT_TRUE(error->property("text").toString().startsWith(QStringLiteral("Nije uspelo: ")));
    render(window, QStringLiteral("settings-launch-failed"));

    // With the file gone the folder can be created, so the same click now succeeds and the error
    // item disappears.
    ASSERT_TRUE(QFile::remove(user_.autostartDirectory()));
    click(window, launch);
    EXPECT_TRUE(launch.property("checked").toBool());
    EXPECT_EQ(findVisible(*window.contentItem(), QStringLiteral("launchError")), nullptr);
}

TEST_F(SettingsWindowTest, OpeningAgainRaisesTheSameWindow) {
    QQuickWindow& window = open();
    QQuickWindow other;
    other.show();
    other.requestActivate();
    // The other window must really be active first. Otherwise the settings window could still be
    // active from before, and the later wait would prove nothing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));

    QQuickWindow& again = open();
    EXPECT_EQ(&again, &window);
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    int settingsWindows = 0;
    // The list also holds the other window, so the count goes by object name.
    for (const QWindow* shown : QGuiApplication::topLevelWindows()) {
        if (shown->objectName() == QStringLiteral("settingsWindow")) ++settingsWindows;
    }
    EXPECT_EQ(settingsWindows, 1);

    // Closing keeps the window; the next open shows it again and reads the entry anew.
    window.close();
    EXPECT_FALSE(window.isVisible());
    // Written by a separate object while the window is hidden, so the switch can only show it if
    // opening reads the entry again.
    desktop::LaunchAtLogin(QStringLiteral("/usr/bin/lumid")).setEnabled(true);
    EXPECT_EQ(&open(), &window);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(item("launchAtLoginSwitch").property("checked").toBool());
}

TEST_F(SettingsWindowTest, CopyingTheModulePathConfirmsForAMoment) {
    QQuickWindow& window = open();
    QQuickItem& section = item("moduleSection");
    QQuickItem* button = findVisible(section, QStringLiteral("copyButton"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->property("text").toString(), QStringLiteral("Kopiraj"));
    QGuiApplication::clipboard()->clear();

    click(window, *button);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromStdString(user_.modulePath().string()));
    EXPECT_EQ(button->property("text").toString(), QStringLiteral("Kopirano"));
    // The label returns to its first text by itself, so the test waits for the change and not for
    // a fixed time.
    EXPECT_TRUE(
        waitFor([button] { return button->property("text").toString() == QStringLiteral("Kopiraj"); }));
}

TEST_F(SettingsWindowTest, CheckNowAsksForTheUpdateDialogue) {
    QQuickWindow& window = open();
    EXPECT_TRUE(item("updateStatus").property("text").toString().startsWith(QStringLiteral("Lumid 0.1.0")));
    // The button only makes the controller send a signal; the dialogue is left to whoever is
    // connected to it.
    const QSignalSpy asked(&controller_, &SettingsWindowController::updateCheckRequested);
    click(window, item("checkNowButton"));
    EXPECT_EQ(asked.count(), 1);
}

TEST_F(SettingsWindowTest, TheLastCheckAgesWhileTheWindowIsKept) {
    // Stored before the window opens, so the first status already shows a check made at this very
    // moment.
    updates::setLastUpdateCheck(now_);
    QQuickWindow& window = open();
    const auto status = [this] { return item("updateStatus").property("text").toString(); };
    EXPECT_EQ(status(), QStringLiteral("Lumid 0.1.0 · provereno sada"));

    // While the window stays open, the clock is read again every minute.
    QObject* minutes = window.findChild<QObject*>(QStringLiteral("statusClock"));
    ASSERT_NE(minutes, nullptr);
    EXPECT_TRUE(minutes->property("running").toBool());
    EXPECT_LE(minutes->property("interval").toInt(), 60 * 1000);
    now_ = now_.addSecs(2 * 3600);
    // Fires the timer's signal by hand, so the test needn't wait a minute. Only now does the
    // status take in the two hours added to now_.
    QMetaObject::invokeMethod(minutes, "triggered");
    EXPECT_EQ(status(), QStringLiteral("Lumid 0.1.0 · provereno pre 2 sata"));

    // Hidden it waits; shown again, it reads the clock at once.
    window.close();
    EXPECT_TRUE(waitFor([minutes] { return !minutes->property("running").toBool(); }));
    // The clock now stands 26 hours after the check, at 14:00 on the next day, which reads as
    // "juče".
    now_ = now_.addSecs(24 * 3600);
    open();
    EXPECT_EQ(status(), QStringLiteral("Lumid 0.1.0 · provereno juče"));
    // Removes the stored check, so that it doesn't carry over into other tests.
    lumid::monitor::userSettings().remove(QStringLiteral("lastUpdateCheck"));
}

TEST_F(SettingsWindowTest, OpensFirstInTheMiddleOfTheScreenUnderThePointer) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    // The test program sets up two screens side by side; the second is the right one.
    ASSERT_EQ(screens.size(), 2);
    QScreen& right = *screens.at(1);
    // The pointer has to be on the right screen before the first open, which is when the position
    // is chosen.
    QCursor::setPos(right.geometry().topLeft() + QPoint(40, 40));
    QQuickWindow& window = open();
    EXPECT_EQ(window.screen(), &right);
    const QPoint offCentre = window.geometry().center() - right.availableGeometry().center();
    // The horizontal and vertical offsets are added together: one pixel off in both directions
    // gives 2 and passes, while 2 and 1 give 3 and fail. This leaves room for rounding.
    EXPECT_LE(offCentre.manhattanLength(), 2) << offCentre.x() << "," << offCentre.y();
}

TEST_F(SettingsWindowTest, TabReachesEveryControl) {
    QQuickWindow& window = open();
    const std::vector<QQuickItem*> reached = tabCycle(window, 8);
    // The name "copyButton" stands for the first visible one in the window.
    for (const char* name : {"launchAtLoginSwitch", "checkNowButton", "copyButton"}) {
        EXPECT_NE(std::find(reached.begin(), reached.end(), &item(name)), reached.end()) << name;
    }
}

TEST_F(SettingsWindowTest, Renders) {
    QQuickWindow& window = open();
    const QImage light = render(window, QStringLiteral("settings-light"));
    // The window is 480 wide in logical pixels. The test program sets a scale factor of 2, so the
    // picture has 960.
    EXPECT_EQ(light.width(), 480 * 2);

    // The palette belongs to the whole application, so the old one is kept and put back for the
    // tests that follow.
    const QPalette previous = QGuiApplication::palette();
    QGuiApplication::setPalette(views::test::darkPalette());
    // Lets the event loop run, so the new colours reach the items before the picture is taken.
    QTest::qWait(50);
    const QImage darkImage = render(window, QStringLiteral("settings-dark"));
    QGuiApplication::setPalette(previous);
    // The window's background follows the desktop's colours.
    EXPECT_LT(qGray(darkImage.pixel(4, 4)), 80);
    EXPECT_GT(qGray(light.pixel(4, 4)), 160);
}

// The same fixture with neither a module nor an updater. The flag goes through the constructor
// because the members are built there.
class BareSettingsWindow : public SettingsWindowTest {
protected:
    BareSettingsWindow() : SettingsWindowTest(false) {}
};

TEST_F(BareSettingsWindow, LeavesOutTheModuleAndUpdatesSections) {
    QQuickWindow& window = open();
    EXPECT_EQ(findVisible(*window.contentItem(), QStringLiteral("moduleSection")), nullptr);
    EXPECT_EQ(findVisible(*window.contentItem(), QStringLiteral("updatesSection")), nullptr);
    EXPECT_FALSE(
        visibleTexts(*window.contentItem()).contains(QStringLiteral("Ovim programima zadaj PKCS#11 modul:")));
    // A text that must still be there shows that the window has content, so the missing sections
    // are not just the result of an empty page.
    EXPECT_TRUE(
        visibleTexts(*window.contentItem()).contains(QStringLiteral("Pokreni Lumid pri prijavi na sistem")));
}

}  // namespace
}  // namespace lumid::ui::settings::test
