// The updater against feeds and packages served on loopback: what checks publish, which packages reach
// the system's installer, and when background checks run.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>

#include "Appcasts.hpp"
#include "DebianPackages.hpp"
#include "LoopbackServer.hpp"
#include "SigningKey.hpp"
#include "lumid/monitor/UserSettings.hpp"
#include "lumid/updates/PackageIdentity.hpp"
#include "lumid/updates/Updater.hpp"

using namespace lumid::updates;
using State = Updater::DialogueState;

namespace {

constexpr int patience = 10000;  // milliseconds; only a bound on waiting, never a measurement
// The expected texts and the version tables spell out 1.2.0 themselves, so a change here has to be
// made there too.
const QString currentVersion = "1.2.0";
// What the feeds of these tests offer unless a test says otherwise: this app's package at 1.3.0. Built
// on first use, since test processes that never download should not build it.
const QByteArray& releasePackage() {
    return debianPackage(packageName(), "1.3.0");
}

// The pattern has to match the names under which the updater saves packages; if they drift apart,
// the checks that nothing was left behind pass without looking at anything. The entries are bare
// file names, so callers add the directory again.
QStringList savedPackages() {
    return QDir::temp().entryList({"lumid-update-*"}, QDir::Files);
}

class UpdaterTest : public testing::Test {
protected:
    // Settings and the temporary directory outlast a single test. A remembered check would make
    // checkInBackground() refuse, and a leftover package would fail the tests that expect none on
    // disk.
    UpdaterTest() {
        lumid::monitor::userSettings().remove("lastUpdateCheck");
        for (const QString& name : savedPackages()) QFile::remove(QDir::temp().filePath(name));
    }

    // The feed offers `version` with `signed` at /lumid.deb, signed by `signer`; `served` is what the
    // server then sends.
    void publish(const QString& version, const SigningKey& signer) {
        // The honest case: the bytes served, the size declared and the bytes signed all belong to
        // the same package.
        publish(version, signer, releasePackage(), releasePackage().size(), releasePackage());
    }
    // The three are passed separately so that a test can make just one of them disagree. The
    // signature covers signed_, not what the server sends; the name ends in an underscore because
    // signed is a keyword.
    void publish(const QString& version, const SigningKey& signer, const QByteArray& served,
                 qint64 declaredBytes, const QByteArray& signed_) {
        server.serve("/lumid.deb", served);
        server.serve("/appcast.xml", appcastOf({FeedItem{version,
                                                         {},
                                                         "<p>Novo u ovoj verziji.</p>",
                                                         server.url("/lumid.deb").toString(),
                                                         QString::number(declaredBytes),
                                                         signer.signBase64(signed_)}}));
    }

    // Both callbacks capture the fixture, so the updater must not outlive it; tests keep it in a
    // local variable. The clock callback reads the member now at the time of the call, not when
    // the updater is built.
    std::unique_ptr<Updater> makeUpdater(bool withFeed = true) {
        std::optional<UpdateSource> source;
        // Without a feed the source stays empty, which is how the updater learns that checks are
        // impossible.
        if (withFeed) source = UpdateSource{server.url("/appcast.xml"), releaseKey.publicKey()};
        return std::make_unique<Updater>(source, currentVersion,
                                         UpdaterPlatform{[this] { return now; },
                                                         [this](const QString& file) {
                                                             // Stands in for the system's installer: it records
                                                             // the path and reports success, so opened shows
                                                             // exactly which files were handed over.
                                                             opened.append(file);
                                                             return true;
                                                         }});
    }

    // Runs the event loop until the dialogue leaves its passing states.
    static void settle(const Updater& updater) {
        // Requests only advance while the event loop runs, and qWaitFor runs it. An ASSERT inside
        // a helper leaves only the helper, so a timeout is recorded as a failure but the calling
        // test goes on.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return updater.dialogueState() != State::Checking &&
                       updater.dialogueState() != State::Downloading;
            },
            patience));
    }

    // Walks the user's route from check to hand-over. Both calls change the state before they
    // return, so settle() cannot mistake the state from before the call for the result.
    void checkAndInstall(Updater& updater) {
        updater.checkNow();
        settle(updater);
        // If no update was found, this returns before installUpdate(), and the caller's own
        // expectations then run against the state of the check.
        ASSERT_EQ(updater.dialogueState(), State::UpdateFound) << updater.dialogueText().toStdString();
        updater.installUpdate();
        settle(updater);
    }

    LoopbackServer server;
    SigningKey releaseKey;
    // The clock stands still, so tests can compare remembered check times for exact equality.
    QDateTime now{QDate(2026, 12, 16), QTime(12, 0), Qt::UTC};
    QStringList opened;
};

struct Offered {
    const char* feedVersion;
    bool newer;
};

void PrintTo(const Offered& row, std::ostream* out) {
    *out << row.feedVersion;
}

// UpdaterTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class UserCheck : public UpdaterTest, public testing::WithParamInterface<Offered> {};

TEST_P(UserCheck, ReportsANewerVersionOrThatLumidIsUpToDate) {
    publish(GetParam().feedVersion, releaseKey);
    const auto updater = makeUpdater();
    ASSERT_TRUE(updater->checksPossible());
    updater->checkNow();
    // The state is set inside checkNow(); no reply can have been handled yet, as the event loop
    // has not run since.
    EXPECT_EQ(updater->dialogueState(), State::Checking);
    settle(*updater);
    // Exactly one request: the package itself must not be fetched until the user asks for the
    // installation.
    EXPECT_EQ(server.requests(), QStringList{"/appcast.xml"});
    EXPECT_EQ(updater->lastCheck(), now);
    if (GetParam().newer) {
        EXPECT_EQ(updater->dialogueState(), State::UpdateFound);
        EXPECT_EQ(updater->dialogueText(),
                  QStringLiteral("Dostupan je Lumid %1 (sada imaš 1.2.0).").arg(GetParam().feedVersion));
        EXPECT_EQ(updater->availableVersion(), GetParam().feedVersion);
        EXPECT_EQ(updater->releaseNotes(), "<p>Novo u ovoj verziji.</p>");
        EXPECT_EQ(updater->downloadUrl(), server.url("/lumid.deb"));
    } else {
        EXPECT_EQ(updater->dialogueState(), State::UpToDate);
        EXPECT_EQ(updater->dialogueText(), "Lumid 1.2.0 je najnovija verzija.");
        EXPECT_TRUE(updater->availableVersion().isEmpty());
        EXPECT_TRUE(updater->downloadUrl().isEmpty());
    }
    EXPECT_TRUE(opened.isEmpty()) << "a check never installs";
}

// Missing parts count as zero, so 1.2 equals 1.2.0 and is not newer. Parts compare as numbers, not
// text: 1.10 is newer than 1.2.0 because 10 is greater than 2.
INSTANTIATE_TEST_SUITE_P(Table, UserCheck,
                         testing::Values(Offered{"1.2.0", false}, Offered{"1.2", false},
                                         Offered{"1.1.9", false}, Offered{"0.9", false},
                                         Offered{"1.2.1", true}, Offered{"1.10", true}, Offered{"2", true}));

TEST_F(UpdaterTest, ABackgroundCheckSetsOnlyThePanelsNotice) {
    publish("1.3.0", releaseKey);
    const auto updater = makeUpdater();
    // The spy has to exist before the check starts, or the signal could be missed.
    const QSignalSpy notice(updater.get(), &Updater::availableUpdateChanged);
    ASSERT_TRUE(updater->checkInBackground());
    // settle() would be no use here: a background check leaves the dialogue Idle, so it would
    // return at once, before the feed was read.
    ASSERT_TRUE(QTest::qWaitFor([&] { return notice.count() == 1; }, patience));
    EXPECT_EQ(updater->availableVersion(), "1.3.0");
    EXPECT_EQ(updater->dialogueState(), State::Idle) << "no dialogue of its own";
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(UpdaterTest, ACheckThatFindsNothingClearsTheNotice) {
    publish("1.3.0", releaseKey);
    const auto updater = makeUpdater();
    updater->checkNow();
    settle(*updater);
    ASSERT_EQ(updater->availableVersion(), "1.3.0");
    // Made after the first check, so the count below covers only the second one: a single signal,
    // for the notice going away.
    const QSignalSpy notice(updater.get(), &Updater::availableUpdateChanged);
    // Replaces the feed with one that offers the running version, which is not newer.
    publish("1.2.0", releaseKey);
    updater->checkNow();
    settle(*updater);
    EXPECT_EQ(notice.count(), 1);
    EXPECT_TRUE(updater->availableVersion().isEmpty());
}

// A null feed stands for a redirect loop instead of a document; the rows with a document give its
// bytes. The text in says must appear somewhere in the message shown.
struct BadFeed {
    const char* name;
    QByteArray feed;
    const char* says;
};

void PrintTo(const BadFeed& row, std::ostream* out) {
    *out << row.name;
}

class FailedCheck : public UpdaterTest, public testing::WithParamInterface<BadFeed> {};

TEST_P(FailedCheck, ShowsWhyAndKeepsTheNotice) {
    // A good check comes first, so that there is a notice which the failing check could wrongly
    // clear.
    publish("1.3.0", releaseKey);
    const auto updater = makeUpdater();
    updater->checkNow();
    settle(*updater);
    ASSERT_EQ(updater->availableVersion(), "1.3.0");

    if (GetParam().feed.isNull()) {
        // The address redirects to itself, so only the updater's own limit on redirects can end
        // the check.
        server.redirect("/appcast.xml", "/appcast.xml");
    } else {
        server.serve("/appcast.xml", GetParam().feed);
    }
    updater->checkNow();
    settle(*updater);
    EXPECT_EQ(updater->dialogueState(), State::Failed);
    EXPECT_TRUE(updater->dialogueText().startsWith("Provera ažuriranja nije uspela: "))
        << updater->dialogueText().toStdString();
    EXPECT_TRUE(updater->dialogueText().contains(GetParam().says)) << updater->dialogueText().toStdString();
    EXPECT_EQ(updater->availableVersion(), "1.3.0") << "a failed check is no news";
}

// The second row is complete markup but not RSS, so its message has to say more than that of the
// cut-off first row. In the third, the title alone is 1024 * 1024 = 1048576 bytes and the tags
// push the document over that limit.
INSTANTIATE_TEST_SUITE_P(
    Table, FailedCheck,
    testing::Values(
        BadFeed{"malformed", "<rss><channel><item><title>Lumid", "spisak verzija nije ispravan"},
        BadFeed{"not a feed", "<html>Service Unavailable</html>", "spisak verzija nije ispravan (nije RSS"},
        BadFeed{"over a mebibyte",
                "<rss><channel><title>" + QByteArray(1024 * 1024, 'x') + "</title></channel></rss>",
                "veći od 1048576 bajtova"},
        BadFeed{"endless redirects", QByteArray(), "server preusmerava više od 5 puta"}));

// Nothing has been published, so the server has no feed to give and its 404 must show up in the
// message.
TEST_F(UpdaterTest, AMissingFeedIsAFailedCheck) {
    const auto updater = makeUpdater();
    updater->checkNow();
    settle(*updater);
    EXPECT_EQ(updater->dialogueState(), State::Failed);
    EXPECT_TRUE(updater->dialogueText().contains("404")) << updater->dialogueText().toStdString();
}

TEST_F(UpdaterTest, ARedirectedFeedIsFollowed) {
    publish("1.3.0", releaseKey);
    server.redirect("/old/appcast.xml", "/appcast.xml");
    // Built by hand because makeUpdater() points at /appcast.xml directly, which would skip the
    // redirect.
    const auto updater = std::make_unique<Updater>(
        UpdateSource{server.url("/old/appcast.xml"), releaseKey.publicKey()}, currentVersion,
        UpdaterPlatform{[this] { return now; }, [](const QString&) { return true; }});
    updater->checkNow();
    settle(*updater);
    // The order matters: the old address is asked first, and the new one only because of the
    // redirect.
    EXPECT_EQ(server.requests(), (QStringList{"/old/appcast.xml", "/appcast.xml"}));
    EXPECT_EQ(updater->availableVersion(), "1.3.0");
}

TEST_F(UpdaterTest, ASignedPackageIsHandedToTheSystemsInstallerOnce) {
    publish("1.3.0", releaseKey);
    const auto updater = makeUpdater();
    checkAndInstall(*updater);
    EXPECT_EQ(updater->dialogueState(), State::HandedOver) << updater->dialogueText().toStdString();
    EXPECT_EQ(updater->dialogueText(),
              "Paket je proveren i otvoren u instaleru sistema; tamo potvrdi instalaciju.");
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened.front().endsWith(".deb"));
    QFile saved(opened.front());
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly)) << "the file outlives the hand-over";
    EXPECT_EQ(saved.readAll(), releasePackage());
    // After a successful hand-over the updater leaves the file for the installer to read, so the
    // test has to remove it.
    saved.remove();
}

// A row describes how the download departs from an honest release. The signature is made over the
// unmodified package in every row; served is applied to what is sent, and declaredMore is added to
// the size in the feed.
struct BadPackage {
    const char* name;
    bool otherSigner;
    std::function<QByteArray(const QByteArray&)> served;  // from the signed package
    qint64 declaredMore;                                  // over the package's size
    const char* says;
};

void PrintTo(const BadPackage& row, std::ostream* out) {
    *out << row.name;
}

QByteArray flipped(QByteArray bytes, qsizetype at) {
    // Flipping the lowest bit keeps the length the same, so the size checks pass and only the
    // signature can reveal the change. The index must lie inside the package.
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    return bytes;
}

class RefusedPackage : public UpdaterTest, public testing::WithParamInterface<BadPackage> {};

TEST_P(RefusedPackage, NeverReachesTheInstallerNorTheDisk) {
    // A second key pair: its signature is well formed, but it does not match the public key the
    // updater was given.
    const SigningKey stranger;
    const QByteArray& signed_ = releasePackage();
    publish("1.3.0", GetParam().otherSigner ? stranger : releaseKey, GetParam().served(signed_),
            signed_.size() + GetParam().declaredMore, signed_);
    const auto updater = makeUpdater();
    checkAndInstall(*updater);
    EXPECT_EQ(updater->dialogueState(), State::Failed);
    EXPECT_TRUE(updater->dialogueText().contains(GetParam().says)) << updater->dialogueText().toStdString();
    EXPECT_TRUE(opened.isEmpty());
    // Meaningful only because the fixture's constructor has emptied the directory of such files
    // beforehand.
    EXPECT_TRUE(savedPackages().isEmpty()) << savedPackages().join(", ").toStdString();
}

// Shared by the rows in which the server sends the signed bytes as they are and the fault lies
// elsewhere.
const auto unchanged = [](const QByteArray& bytes) { return bytes; };

// For a package of n bytes, sending n - 1 against a declared n is incomplete, while n + 5 against
// n is too large. In the last row the signature is valid but n - 1 is declared, so the size limit
// must hold whatever the signature says.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedPackage,
    testing::Values(BadPackage{"tampered byte", false,
                               [](const QByteArray& bytes) { return flipped(bytes, 5000); }, 0,
                               "nema ispravan potpis"},
                    BadPackage{"signed by another key", true, unchanged, 0, "nema ispravan potpis"},
                    BadPackage{"shorter than declared", false,
                               [](const QByteArray& bytes) { return bytes.left(bytes.size() - 1); }, 0,
                               "nije potpun"},
                    BadPackage{"longer than declared", false,
                               [](const QByteArray& bytes) { return bytes + "extra"; }, 0, "veći od"},
                    BadPackage{"declared shorter", false, unchanged, -1, "veći od"}));

// The package is held as a function, so it is built when its test runs and not when the table is
// registered.
struct OtherRelease {
    const char* name;
    const char* feedVersion;
    std::function<QByteArray()> package;  // signed with the release key
    const char* says;                     // empty: accepted
};

// Captures by value, because the arguments are gone by the time the test calls the returned
// function.
std::function<QByteArray()> built(const QString& name, const QString& version) {
    return [name, version] { return debianPackage(name, version); };
}

void PrintTo(const OtherRelease& row, std::ostream* out) {
    *out << row.name;
}

class SignedPackage : public UpdaterTest, public testing::WithParamInterface<OtherRelease> {};

TEST_P(SignedPackage, MustBeTheOfferedReleaseOfThisApp) {
    const QByteArray offered = GetParam().package();
    // Size and signature are honest in these rows, so a refusal can only come from the name and
    // version inside the package, or from its not being readable as one.
    publish(GetParam().feedVersion, releaseKey, offered, offered.size(), offered);
    const auto updater = makeUpdater();
    checkAndInstall(*updater);
    // An empty says marks the rows that must be accepted; they end here, before the checks for a
    // refusal.
    if (QByteArray(GetParam().says).isEmpty()) {
        EXPECT_EQ(updater->dialogueState(), State::HandedOver) << updater->dialogueText().toStdString();
        ASSERT_EQ(opened.size(), 1);
        // An accepted package stays on disk after the hand-over, so the test clears it away.
        QFile::remove(opened.front());
        return;
    }
    EXPECT_EQ(updater->dialogueState(), State::Failed);
    EXPECT_TRUE(
        updater->dialogueText().startsWith("Preuzeti paket nije ponuđeno izdanje i nije instaliran: "))
        << updater->dialogueText().toStdString();
    EXPECT_TRUE(updater->dialogueText().contains(QString::fromUtf8(GetParam().says)))
        << updater->dialogueText().toStdString();
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(savedPackages().isEmpty()) << "a refused package is not left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Table, SignedPackage,
    testing::Values(
        OtherRelease{"the offered release", "1.3.0", built(packageName(), "1.3.0"), ""},
        OtherRelease{"with a Debian revision", "1.3", built(packageName(), "1.3.0-2"), ""},
        OtherRelease{"an older release offered as newer", "9.9", built(packageName(), "1.1.0"),
                     "paket je verzija 1.1.0, a ponuđena je 9.9"},
        OtherRelease{"the running release offered as newer", "1.3.0", built(packageName(), "1.2.0"),
                     "paket je verzija 1.2.0, a ponuđena je 1.3.0"},
        OtherRelease{"a newer release than offered", "1.3.0", built(packageName(), "1.4.0"),
                     "paket je verzija 1.4.0"},
        OtherRelease{"an epoch", "1.3.0", built(packageName(), "1:1.3.0"), "paket je verzija 1:1.3.0"},
        OtherRelease{"another package", "1.3.0", built("lumid-other", "1.3.0"),
                     "paket „lumid-other“ nije paket"},
        OtherRelease{"not a Debian package", "1.3.0", [] { return QByteArray(2000, 'x'); },
                     "nije ispravan Debian paket"},
        OtherRelease{"a cut Debian package", "1.3.0",
                     [] { return debianPackage(packageName(), "1.3.0").left(100); },
                     "nije ispravan Debian paket"}));

TEST_F(UpdaterTest, ADownloadShowsItsProgressAndCanBeCancelled) {
    publish("1.3.0", releaseKey);
    // Has to follow publish(), which serves the whole package at this address. Half the bytes
    // arrive and the connection then stays open, so the download can neither finish nor fail while
    // the test looks at it.
    server.stall("/lumid.deb", releasePackage(), releasePackage().size() / 2);
    const auto updater = makeUpdater();
    updater->checkNow();
    settle(*updater);
    updater->installUpdate();
    EXPECT_EQ(updater->dialogueState(), State::Downloading);
    EXPECT_EQ(updater->dialogueText(), "Preuzimam Lumid 1.3.0…");
    ASSERT_TRUE(QTest::qWaitFor([&] { return updater->downloadProgress() >= 0.5; }, patience));
    // With half the package held back, reaching 1.0 would mean that progress is not measured
    // against the full size.
    EXPECT_LT(updater->downloadProgress(), 1.0);
    EXPECT_EQ(server.stalledConnections(), 1);

    // Cancelling goes back to the offer and not to Idle, so the user can start the installation
    // again without another check.
    updater->cancel();
    EXPECT_EQ(updater->dialogueState(), State::UpdateFound);
    EXPECT_EQ(updater->availableVersion(), "1.3.0") << "still offered";
    EXPECT_EQ(updater->downloadProgress(), 0.0);
    // The state changes at once, but closing the connection reaches the server only through the
    // event loop, hence the wait.
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.stalledConnections() == 0; }, patience))
        << "the download's connection is closed";
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(savedPackages().isEmpty());
}

TEST_F(UpdaterTest, ACancelledCheckLeavesTheDialogueIdle) {
    publish("1.3.0", releaseKey);
    // Only the first 10 bytes are sent, so the check stays unfinished whatever the feed would have
    // contained.
    server.stall("/appcast.xml", appcastOf({}), 10);
    const auto updater = makeUpdater();
    updater->checkNow();
    ASSERT_EQ(updater->dialogueState(), State::Checking);
    EXPECT_EQ(updater->dialogueText(), "Tražim novu verziju Lumida…");
    // Cancelling before the connection has stalled would make the last expectation true from the
    // start and prove nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.stalledConnections() == 1; }, patience));
    updater->cancel();
    EXPECT_EQ(updater->dialogueState(), State::Idle);
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.stalledConnections() == 0; }, patience));
}

TEST_F(UpdaterTest, AServerErrorDuringTheDownloadIsShown) {
    publish("1.3.0", releaseKey);
    // Set after publish(), so the feed still works and only the package request meets the error.
    server.fail("/lumid.deb", 503);
    const auto updater = makeUpdater();
    checkAndInstall(*updater);
    EXPECT_EQ(updater->dialogueState(), State::Failed);
    EXPECT_EQ(updater->dialogueText(), "Preuzimanje ažuriranja nije uspelo: server je odgovorio kodom 503.");
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(UpdaterTest, AnInstallerThatCannotOpenThePackageIsReported) {
    publish("1.3.0", releaseKey);
    // Built by hand because the installer callback from makeUpdater() reports success; this one
    // reports failure.
    Updater updater(UpdateSource{server.url("/appcast.xml"), releaseKey.publicKey()}, currentVersion,
                    UpdaterPlatform{[this] { return now; }, [](const QString&) { return false; }});
    checkAndInstall(updater);
    EXPECT_EQ(updater.dialogueState(), State::Failed);
    EXPECT_TRUE(updater.dialogueText().startsWith("Instaler sistema nije mogao da otvori paket"));
    // Unlike after a successful hand-over, no installer is going to read the file, so the updater
    // has to delete it.
    EXPECT_TRUE(savedPackages().isEmpty()) << "nothing left behind";
}

TEST_F(UpdaterTest, WithoutAFeedNothingIsAskedAndThePackageManagerIsNamed) {
    const auto updater = makeUpdater(false);
    EXPECT_FALSE(updater->checksPossible());
    EXPECT_FALSE(updater->checkInBackground());
    // Starting the updater, checking and installing must all be harmless without a feed, so they
    // are called one after another.
    updater->start();
    updater->checkNow();
    EXPECT_EQ(updater->dialogueState(), State::NoFeed);
    EXPECT_EQ(updater->dialogueText(), "Lumid se ažurira preko sistemskog menadžera paketa.");
    updater->installUpdate();
    // Gives work queued by the calls above a turn before the absence of requests is checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_FALSE(updater->lastCheck().isValid()) << "no check happened";
}

struct Since {
    const char* name;
    std::optional<qint64> secondsSinceLastCheck;  // absent: never checked; negative: the clock went back
    bool checks;
};

void PrintTo(const Since& row, std::ostream* out) {
    *out << row.name;
}

class OnceADay : public UpdaterTest, public testing::WithParamInterface<Since> {};

TEST_P(OnceADay, BackgroundChecksWaitADaySinceTheLast) {
    publish("1.2.0", releaseKey);
    // The offset is subtracted from the clock: 3600 gives an hour ago, and -3600 gives now + 3600,
    // an hour in the future. Without a value nothing is stored, so the updater sees no earlier
    // check.
    if (GetParam().secondsSinceLastCheck) setLastUpdateCheck(now.addSecs(-*GetParam().secondsSinceLastCheck));
    const auto updater = makeUpdater();
    EXPECT_EQ(updater->checkInBackground(), GetParam().checks);
    if (GetParam().checks) {
        // checkInBackground() returns before the request is sent, so the server sees it only once
        // the event loop has run.
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == 1; }, patience));
        EXPECT_EQ(lastUpdateCheck(), now) << "remembered in the settings";
        // The clock has not moved, so 0 seconds have passed since the check just remembered.
        EXPECT_FALSE(updater->checkInBackground()) << "the next one waits a day";
    } else {
        QCoreApplication::processEvents();
        EXPECT_TRUE(server.requests().isEmpty());
        // The optional can be dereferenced here because the one row without a value expects a
        // check and takes the other branch.
        EXPECT_EQ(lastUpdateCheck(), now.addSecs(-*GetParam().secondsSinceLastCheck)) << "unchanged";
    }
}

// The limit is inclusive: 86399 seconds is too soon and 86400 is enough. A last check in the
// future must allow a new one; otherwise a clock set back would hold off checks until it caught up
// again.
INSTANTIATE_TEST_SUITE_P(Table, OnceADay,
                         testing::Values(Since{"never checked", std::nullopt, true},
                                         Since{"just now", 0, false}, Since{"an hour ago", 3600, false},
                                         Since{"a second short of a day", 24 * 3600 - 1, false},
                                         Since{"a day ago", 24 * 3600, true},
                                         Since{"a week ago", 7 * 24 * 3600, true},
                                         Since{"in the future: the clock went back", -3600, true}));

TEST_F(UpdaterTest, AUserCheckRunsEvenWithinTheDay) {
    publish("1.2.0", releaseKey);
    // A minute ago is well within the day, so a background check would be refused here; the user's
    // own check must not be.
    setLastUpdateCheck(now.addSecs(-60));
    const auto updater = makeUpdater();
    updater->checkNow();
    settle(*updater);
    EXPECT_EQ(updater->dialogueState(), State::UpToDate);
    EXPECT_EQ(server.requests().size(), 1);
}

TEST(UpdaterVersion, MustBeAReleaseNumber) {
    // The platform is complete here, so the version text is the only thing to object to. The next
    // line turns this round: a valid version with an empty platform.
    EXPECT_THROW(Updater(std::nullopt, "?", desktopUpdaterPlatform()), std::invalid_argument);
    EXPECT_THROW(Updater(std::nullopt, "1.2", UpdaterPlatform{}), std::invalid_argument);
}

}  // namespace
