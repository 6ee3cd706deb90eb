// The update dialogue against feeds and packages served on loopback: what it shows in each state of a
// check and an installation, what its buttons do, and that nothing from the feed is taken as markup.
// Renders of every state, light and dark, are left in renders/.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <functional>
#include <memory>

#include "Appcasts.hpp"
#include "DebianPackages.hpp"
#include "LoopbackServer.hpp"
#include "SigningKey.hpp"
#include "ViewsTestSupport.hpp"
#include "lumid/monitor/UserSettings.hpp"
#include "lumid/ui/settings/UpdateDialogueController.hpp"
#include "lumid/ui/views/Views.hpp"
#include "lumid/updates/PackageIdentity.hpp"
#include "lumid/updates/Updater.hpp"

using namespace lumid::updates;
using State = Updater::DialogueState;

namespace {

// The waits that use it return as soon as their condition holds, so a generous bound costs time
// only when a test is failing.
constexpr int patience = 10000;  // milliseconds; only a bound on waiting, never a measurement

// Searches depth first and returns the first match, or null. A hidden item is skipped with
// everything below it, so null can mean either hidden or absent. The root itself is not compared.
QQuickItem* findVisible(QQuickItem& root, const QString& name) {
    for (QQuickItem* child : root.childItems()) {
        if (!child->isVisible()) continue;
        if (child->objectName() == name) return child;
        if (QQuickItem* found = findVisible(*child, name)) return found;
    }
    return nullptr;
}

// A test first prepares the server's answers, then calls makeDialogue(), then drives the window.
// Until makeDialogue() has run, updater and dialogue are null, and window(), check(), click() and
// the other helpers that use them must not be called.
class UpdateDialogueTest : public testing::Test {
public:
    UpdateDialogueTest() {
        // The settings outlive a single test, so a time of the last check left by an earlier one
        // is removed before the updater is made.
        lumid::monitor::userSettings().remove("lastUpdateCheck");
        lumid::ui::views::installViews(engine);
    }

    // The feed offers `version` (shown as `shown` when given) with `offered` at /lumid.deb, signed by
    // `signer`.
    void publish(const QString& version, const QByteArray& offered, const SigningKey& signer,
                 const QString& notes = "Brže čitanje kartice.\nManje čekanja na PIN.",
                 const QString& shown = {}) {
        // The feed's length and signature are computed from the bytes served here, so they agree
        // with the download unless a test replaces the answer at /lumid.deb afterwards. The signer
        // is a parameter because the updater trusts only releaseKey, and a test may want a
        // signature from some other key.
        server.serve("/lumid.deb", offered);
        server.serve("/appcast.xml",
                     appcastOf({FeedItem{version, shown, notes, server.url("/lumid.deb").toString(),
                                         QString::number(offered.size()), signer.signBase64(offered)}}));
    }

    void makeDialogue(bool withFeed = true) {
        std::optional<UpdateSource> source;
        // Without a feed the updater gets an empty optional. The 1.2.0 below is the installed
        // version that the offered ones are measured against.
        if (withFeed) source = UpdateSource{server.url("/appcast.xml"), releaseKey.publicKey()};
        updater = std::make_unique<Updater>(source, "1.2.0",
                                            UpdaterPlatform{[] { return QDateTime::currentDateTimeUtc(); },
                                                            [this](const QString& file) {
                                                                // Stands in for the system's installer: it notes the
                                                                // file and reports success, so tests can tell
                                                                // whether and how often a package was handed over.
                                                                opened.append(file);
                                                                return true;
                                                            }});
        dialogue = std::make_unique<lumid::ui::settings::UpdateDialogueController>(engine, *updater);
    }

    QQuickWindow& window() { return *dialogue->window(); }

    // Runs a check through the dialogue and waits for its end.
    void check() {
        // The window has to be exposed before items in it can be clicked or grabbed. A failed
        // ASSERT leaves only this helper, not the test that called it.
        dialogue->checkNow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
        ASSERT_TRUE(waitWhile(State::Checking));
    }

    bool waitWhile(State passing) {
        // Returns true at once if the state is already a different one, so the caller must be sure
        // that the passing state has begun. False means the time ran out.
        return QTest::qWaitFor([&] { return updater->dialogueState() != passing; }, patience);
    }

    QQuickItem* visible(const char* name) { return findVisible(*window().contentItem(), name); }

    void click(const char* button) {
        QQuickItem* item = visible(button);
        ASSERT_NE(item, nullptr) << button;
        // Sends a real mouse click to the middle of the item, in the window's coordinates, so the
        // button must be visible and reachable and not merely have a handler.
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(&window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }

    // The item must be on show, since the result of the search is used without a null check.
    QString shownText() { return visible("updateText")->property("text").toString(); }
    QString shownSymbol() { return visible("updateSymbol")->property("name").toString(); }

    // Offers 1.3.0 and starts its download, which the server stops halfway until the test ends.
    void startStalledDownload() {
        const QByteArray package = debianPackage(packageName(), "1.3.0");
        publish("1.3.0", package, releaseKey);
        // Has to follow publish(), whose answer at /lumid.deb it replaces. The feed keeps the
        // length and signature of the whole package, so the download looks normal until the bytes
        // stop.
        server.stall("/lumid.deb", package, package.size() / 2);
        makeDialogue();
        check();
        click("installButton");
    }

    // Leaves renders/update-<name>-light.png and -dark.png.
    void render(const QString& name) {
        QDir().mkpath(LUMID_UPDATES_RENDER_DIR);
        const QPalette previous = QGuiApplication::palette();
        for (const bool dark : {false, true}) {
            QGuiApplication::setPalette(dark ? lumid::ui::views::test::darkPalette() : previous);
            // Lets the window take in the palette change before it is grabbed.
            QCoreApplication::processEvents();
            const QImage image = window().grabWindow();
            // The window is 440 units wide and the tests run at a scale factor of 2, which makes
            // 880 pixels.
            EXPECT_EQ(image.width(), 440 * 2);
            image.save(QStringLiteral(LUMID_UPDATES_RENDER_DIR "/update-%1-%2.png")
                           .arg(name, dark ? "dark" : "light"));
        }
        // The palette belongs to the whole application, so it is put back for the tests that
        // follow.
        QGuiApplication::setPalette(previous);
    }

    LoopbackServer server;
    SigningKey releaseKey;
    // Members are destroyed in reverse order, so the dialogue goes before the updater and the
    // engine it was built with. Keep this order.
    QQmlEngine engine;
    std::unique_ptr<Updater> updater;
    std::unique_ptr<lumid::ui::settings::UpdateDialogueController> dialogue;
    QStringList opened;
};

TEST_F(UpdateDialogueTest, WithoutAFeedNamesThePackageManager) {
    makeDialogue(false);
    dialogue->checkNow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
    EXPECT_EQ(shownText(), "Lumid se ažurira preko sistemskog menadžera paketa.");
    EXPECT_NE(visible("closeButton"), nullptr);
    EXPECT_EQ(visible("installButton"), nullptr);
    render("no-feed");
    click("closeButton");
    EXPECT_FALSE(window().isVisible());
    // Without a feed, no request may go out at all.
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(UpdateDialogueTest, IsOneWindowReused) {
    makeDialogue(false);
    dialogue->checkNow();
    QQuickWindow* first = dialogue->window();
    // Closing must only hide the window: the pointer is compared and used again after the second
    // check.
    first->close();
    dialogue->checkNow();
    EXPECT_EQ(dialogue->window(), first);
    EXPECT_TRUE(first->isVisible());
    int dialogues = 0;
    // Counts by object name among all top-level windows, which would also reveal a second dialogue
    // that exists but is hidden.
    for (const QWindow* shown : QGuiApplication::topLevelWindows())
        dialogues += shown->objectName() == "updateDialogue" ? 1 : 0;
    EXPECT_EQ(dialogues, 1);
}

TEST_F(UpdateDialogueTest, ShowsTheCheckUnderWayAndCanStopIt) {
    // Ten bytes of the feed arrive and then nothing, which holds the updater in Checking for as
    // long as the test needs.
    server.stall("/appcast.xml", appcastOf({}), 10);
    makeDialogue();
    dialogue->checkNow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
    EXPECT_EQ(updater->dialogueState(), State::Checking);
    EXPECT_EQ(shownText(), "Tražim novu verziju Lumida…");
    EXPECT_NE(visible("checkingIndicator"), nullptr);
    render("checking");
    click("cancelButton");
    EXPECT_FALSE(window().isVisible());
    EXPECT_EQ(updater->dialogueState(), State::Idle);
    // The server learns of the closed connection through the event loop, so the count falls to
    // zero only after some waiting. Reaching zero shows that the request was really ended and not
    // just hidden.
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.stalledConnections() == 0; }, patience));
}

TEST_F(UpdateDialogueTest, SaysLumidIsUpToDate) {
    // Offers the same version as the installed one, so the feed is valid but holds nothing newer.
    publish("1.2.0", debianPackage(packageName(), "1.2.0"), releaseKey);
    makeDialogue();
    check();
    EXPECT_EQ(shownText(), "Lumid 1.2.0 je najnovija verzija.");
    EXPECT_EQ(shownSymbol(), "checkmark.circle.fill");
    EXPECT_EQ(visible("releaseNotes"), nullptr);
    render("up-to-date");
}

TEST_F(UpdateDialogueTest, ShowsANewerVersionWithItsNotesAndInstallsIt) {
    publish("1.3.0", debianPackage(packageName(), "1.3.0"), releaseKey);
    makeDialogue();
    check();
    EXPECT_EQ(shownText(), "Dostupan je Lumid 1.3.0 (sada imaš 1.2.0).");
    ASSERT_NE(visible("releaseNotes"), nullptr);
    EXPECT_EQ(visible("releaseNotes")->property("text").toString(),
              "Brže čitanje kartice.\nManje čekanja na PIN.");
    EXPECT_NE(visible("laterButton"), nullptr);
    render("newer");

    click("installButton");
    // The click has already moved the updater to Downloading when it returns; otherwise this wait
    // would end at once.
    ASSERT_TRUE(waitWhile(State::Downloading));
    EXPECT_EQ(updater->dialogueState(), State::HandedOver);
    EXPECT_EQ(shownText(), "Paket je proveren i otvoren u instaleru sistema; tamo potvrdi instalaciju.");
    EXPECT_EQ(opened.size(), 1);
    render("handed-over");
    // The packages stay on disk after the handover, so the test removes them itself.
    for (const QString& file : opened) QFile::remove(file);
}

TEST_F(UpdateDialogueTest, ShowsTheDownloadAndCanCancelIt) {
    startStalledDownload();
    EXPECT_EQ(shownText(), "Preuzimam Lumid 1.3.0…");
    // The server sends half of the package and stops. Once that half is in, the progress stands
    // still, so the bar and the updater can be compared without a race.
    ASSERT_TRUE(QTest::qWaitFor([&] { return updater->downloadProgress() >= 0.5; }, patience));
    ASSERT_NE(visible("downloadProgress"), nullptr);
    EXPECT_DOUBLE_EQ(visible("downloadProgress")->property("value").toDouble(), updater->downloadProgress());
    EXPECT_EQ(visible("installButton"), nullptr);
    render("downloading");

    click("cancelButton");
    // Cancelling a download goes back to the offer and keeps the window open, whereas cancelling a
    // check ends in Idle and hides it.
    EXPECT_EQ(updater->dialogueState(), State::UpdateFound);
    EXPECT_TRUE(window().isVisible()) << "the update is offered again";
    EXPECT_NE(visible("installButton"), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.stalledConnections() == 0; }, patience));
    EXPECT_TRUE(opened.isEmpty());
    render("download-cancelled");
}

TEST_F(UpdateDialogueTest, ClosingStopsTheDownload) {
    startStalledDownload();
    // Waits until the server has sent its half and holds the connection, so that closing the
    // window interrupts a transfer that is really under way.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.stalledConnections() == 1; }, patience));
    window().close();
    EXPECT_EQ(updater->dialogueState(), State::UpdateFound);
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.stalledConnections() == 0; }, patience));
}

struct Failure {
    const char* name;
    // Prepares the server through the fixture and runs before makeDialogue(), so it may use server
    // and releaseKey but not updater or dialogue.
    std::function<void(UpdateDialogueTest&)> serve;
    bool install;       // the failure comes with the download
    std::string shown;  // the dialogue's whole text
};

void PrintTo(const Failure& row, std::ostream* out) {
    *out << row.name;
}

// UpdateDialogueTest is already a testing::Test, so the parameter comes in through
// WithParamInterface instead of TestWithParam.
class FailureShown : public UpdateDialogueTest, public testing::WithParamInterface<Failure> {};

TEST_P(FailureShown, WithItsReason) {
    GetParam().serve(*this);
    makeDialogue();
    check();
    if (GetParam().install) {
        // A row that fails on installing must get through the check first; this keeps a broken
        // feed from passing for a refused package.
        ASSERT_EQ(updater->dialogueState(), State::UpdateFound) << shownText().toStdString();
        click("installButton");
        ASSERT_TRUE(waitWhile(State::Downloading));
    }
    EXPECT_EQ(updater->dialogueState(), State::Failed);
    EXPECT_EQ(shownText(), QString::fromStdString(GetParam().shown));
    EXPECT_EQ(shownSymbol(), "exclamationmark.triangle.fill");
    EXPECT_NE(visible("closeButton"), nullptr);
    // Whatever the reason for the failure, no package may have reached the installer.
    EXPECT_TRUE(opened.isEmpty());
    render(GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailureShown,
    testing::Values(
        Failure{"malformed-feed",
                [](UpdateDialogueTest& test) { test.server.serve("/appcast.xml", "<rss><channel><item>"); },
                false,
                "Provera ažuriranja nije uspela: spisak verzija nije ispravan (XML nije ispravan: Premature "
                "end of "
                "document.)."},
        Failure{"http-error", [](UpdateDialogueTest& test) { test.server.fail("/appcast.xml", 500); }, false,
                "Provera ažuriranja nije uspela: server je odgovorio kodom 500."},
        Failure{"bad-signature",
                [](UpdateDialogueTest& test) {
                    // The signature is well formed and fits the package, but comes from a key
                    // other than the releaseKey given to the updater.
                    const SigningKey stranger;
                    test.publish("1.3.0", debianPackage(packageName(), "1.3.0"), stranger);
                },
                true, "Preuzeti paket nema ispravan potpis i nije instaliran."},
        Failure{
            "older-package",
            [](UpdateDialogueTest& test) {
                // The release key's signature is right, so the refusal has to come from the
                // version inside the package. The feed's 9.9 is newer than the installed 1.2.0,
                // while the package itself is 1.1.0 and would be a step back.
                test.publish("9.9", debianPackage(packageName(), "1.1.0"), test.releaseKey);
            },
            true,
            "Preuzeti paket nije ponuđeno izdanje i nije instaliran: paket je verzija 1.1.0, a ponuđena je "
            "9.9."},
        Failure{
            "wrong-package",
            [](UpdateDialogueTest& test) {
                // Version and signature are right here and only the package's name differs from
                // the expected one.
                test.publish("1.3.0", debianPackage("lumid-other", "1.3.0"), test.releaseKey);
            },
            true,
            std::string("Preuzeti paket nije ponuđeno izdanje i nije instaliran: paket „lumid-other“ nije "
                        "paket ") +
                packageName().toStdString() + "."},
        Failure{"download-error",
                [](UpdateDialogueTest& test) {
                    test.publish("1.3.0", debianPackage(packageName(), "1.3.0"), test.releaseKey);
                    // Replaces the package that publish() has just served, so the check succeeds
                    // and only the download fails.
                    test.server.fail("/lumid.deb", 404);
                },
                true, "Preuzimanje ažuriranja nije uspelo: server je odgovorio kodom 404."}));

// Markup that would make a rich-text view fetch from this loopback server, draw bold text or decode an
// entity.
QString markup(const LoopbackServer& server) {
    // The server records a path before it looks for an answer, so a fetch of /x would show in
    // requests() although nothing is served there.
    return QStringLiteral("<img src=\"%1\"> <b>hitno</b> &amp; više").arg(server.url("/x").toString());
}

TEST_F(UpdateDialogueTest, ShowsTheFeedsNotesLiterallyAndFetchesNothing) {
    publish("1.3.0", debianPackage(packageName(), "1.3.0"), releaseKey, markup(server));
    makeDialogue();
    check();
    QQuickItem* notes = visible("releaseNotes");
    ASSERT_NE(notes, nullptr);
    // Literal display means the text is the same string, with "&amp;" still written out and the
    // tags still in it.
    EXPECT_EQ(notes->property("text").toString(), markup(server));
    render("notes-markup");
    // This wait is expected to run out, so a passing test always spends the full second; that is
    // why it does not use patience.
    EXPECT_FALSE(QTest::qWaitFor([&] { return server.requests().contains("/x"); }, 1000))
        << "the notes' image was fetched";
}

TEST_F(UpdateDialogueTest, ShowsAVersionWithMarkupLiterallyAndFetchesNothing) {
    // The notes are empty and so left out of the feed; the markup goes in as the short version.
    // appcastOf() escapes it, and the XML parser turns it back into the original text.
    publish("1.3.0", debianPackage(packageName(), "1.3.0"), releaseKey, {}, markup(server));
    makeDialogue();
    check();
    // Such a version is refused, but the message quotes it, so the markup still reaches the
    // dialogue's text and must appear there unchanged.
    EXPECT_EQ(updater->dialogueState(), State::Failed);
    EXPECT_TRUE(shownText().contains("„" + markup(server) + "“")) << shownText().toStdString();
    render("version-markup");
    EXPECT_FALSE(QTest::qWaitFor([&] { return server.requests().contains("/x"); }, 1000))
        << "the version's image was fetched";
}

}  // namespace
