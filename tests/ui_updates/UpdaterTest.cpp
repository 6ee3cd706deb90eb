// The updater against feeds and packages served on loopback: what checks publish, which packages reach
// the system's installer, and when background checks run.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <memory>

#include "Appcasts.hpp"
#include "LoopbackServer.hpp"
#include "SigningKey.hpp"
#include "lumid/monitor/UserSettings.hpp"
#include "lumid/updates/Updater.hpp"

using namespace lumid::updates;
using State = Updater::DialogueState;

namespace {

constexpr int patience = 10000;  // milliseconds; only a bound on waiting, never a measurement
const QString currentVersion = "1.2.0";
const QByteArray package = QByteArray("!<arch>\ndebian-binary   2.0\n") + QByteArray(70000, 'p');

QStringList savedPackages() {
    return QDir::temp().entryList({"lumid-update-*"}, QDir::Files);
}

class UpdaterTest : public testing::Test {
protected:
    UpdaterTest() {
        lumid::monitor::userSettings().remove("lastUpdateCheck");
        for (const QString& name : savedPackages()) QFile::remove(QDir::temp().filePath(name));
    }

    // The feed offers `version` with the package at /lumid.deb, signed by `signer`.
    void publish(const QString& version, const SigningKey& signer, const QByteArray& served = package,
                 qint64 declaredBytes = package.size()) {
        server.serve("/lumid.deb", served);
        server.serve("/appcast.xml", appcastOf({FeedItem{version,
                                                         {},
                                                         "<p>Novo u ovoj verziji.</p>",
                                                         server.url("/lumid.deb").toString(),
                                                         QString::number(declaredBytes),
                                                         signer.signBase64(package)}}));
    }

    std::unique_ptr<Updater> makeUpdater(bool withFeed = true) {
        std::optional<UpdateSource> source;
        if (withFeed) source = UpdateSource{server.url("/appcast.xml"), releaseKey.publicKey()};
        return std::make_unique<Updater>(source, currentVersion,
                                         UpdaterPlatform{[this] { return now; },
                                                         [this](const QString& file) {
                                                             opened.append(file);
                                                             return true;
                                                         }});
    }

    // Runs the event loop until the dialogue leaves its passing states.
    static void settle(const Updater& updater) {
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return updater.dialogueState() != State::Checking &&
                       updater.dialogueState() != State::Downloading;
            },
            patience));
    }

    void checkAndInstall(Updater& updater) {
        updater.checkNow();
        settle(updater);
        ASSERT_EQ(updater.dialogueState(), State::UpdateFound) << updater.dialogueText().toStdString();
        updater.installUpdate();
        settle(updater);
    }

    LoopbackServer server;
    SigningKey releaseKey;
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

class UserCheck : public UpdaterTest, public testing::WithParamInterface<Offered> {};

TEST_P(UserCheck, ReportsANewerVersionOrThatLumidIsUpToDate) {
    publish(GetParam().feedVersion, releaseKey);
    const auto updater = makeUpdater();
    ASSERT_TRUE(updater->checksPossible());
    updater->checkNow();
    EXPECT_EQ(updater->dialogueState(), State::Checking);
    settle(*updater);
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

INSTANTIATE_TEST_SUITE_P(Table, UserCheck,
                         testing::Values(Offered{"1.2.0", false}, Offered{"1.2", false},
                                         Offered{"1.1.9", false}, Offered{"0.9", false},
                                         Offered{"1.2.1", true}, Offered{"1.10", true}, Offered{"2", true}));

TEST_F(UpdaterTest, ABackgroundCheckSetsOnlyThePanelsNotice) {
    publish("1.3.0", releaseKey);
    const auto updater = makeUpdater();
    const QSignalSpy notice(updater.get(), &Updater::availableUpdateChanged);
    ASSERT_TRUE(updater->checkInBackground());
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
    const QSignalSpy notice(updater.get(), &Updater::availableUpdateChanged);
    publish("1.2.0", releaseKey);
    updater->checkNow();
    settle(*updater);
    EXPECT_EQ(notice.count(), 1);
    EXPECT_TRUE(updater->availableVersion().isEmpty());
}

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
    publish("1.3.0", releaseKey);
    const auto updater = makeUpdater();
    updater->checkNow();
    settle(*updater);
    ASSERT_EQ(updater->availableVersion(), "1.3.0");

    if (GetParam().feed.isNull()) {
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

INSTANTIATE_TEST_SUITE_P(
    Table, FailedCheck,
    testing::Values(
        BadFeed{"malformed", "<rss><channel><item><title>Lumid", "spisak verzija nije ispravan"},
        BadFeed{"not a feed", "<html>Service Unavailable</html>", "spisak verzija nije ispravan (nije RSS"},
        BadFeed{"over a mebibyte",
                "<rss><channel><title>" + QByteArray(1024 * 1024, 'x') + "</title></channel></rss>",
                "veći od 1048576 bajtova"},
        BadFeed{"endless redirects", QByteArray(), "server preusmerava više od 5 puta"}));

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
    const auto updater = std::make_unique<Updater>(
        UpdateSource{server.url("/old/appcast.xml"), releaseKey.publicKey()}, currentVersion,
        UpdaterPlatform{[this] { return now; }, [](const QString&) { return true; }});
    updater->checkNow();
    settle(*updater);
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
    EXPECT_EQ(saved.readAll(), package);
    saved.remove();
}

struct BadPackage {
    const char* name;
    bool otherSigner;
    QByteArray served;
    qint64 declared;
    const char* says;
};

void PrintTo(const BadPackage& row, std::ostream* out) {
    *out << row.name;
}

QByteArray flipped(QByteArray bytes, qsizetype at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    return bytes;
}

class RefusedPackage : public UpdaterTest, public testing::WithParamInterface<BadPackage> {};

TEST_P(RefusedPackage, NeverReachesTheInstallerNorTheDisk) {
    const SigningKey stranger;
    publish("1.3.0", GetParam().otherSigner ? stranger : releaseKey, GetParam().served, GetParam().declared);
    const auto updater = makeUpdater();
    checkAndInstall(*updater);
    EXPECT_EQ(updater->dialogueState(), State::Failed);
    EXPECT_TRUE(updater->dialogueText().contains(GetParam().says)) << updater->dialogueText().toStdString();
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(savedPackages().isEmpty()) << savedPackages().join(", ").toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedPackage,
    testing::Values(
        BadPackage{"tampered byte", false, flipped(package, 5000), package.size(), "nema ispravan potpis"},
        BadPackage{"signed by another key", true, package, package.size(), "nema ispravan potpis"},
        BadPackage{"shorter than declared", false, package.left(package.size() - 1), package.size(),
                   "nije potpun"},
        BadPackage{"longer than declared", false, package + "extra", package.size(), "veći od"},
        BadPackage{"declared shorter", false, package, package.size() - 1, "veći od"}));

TEST_F(UpdaterTest, AnInstallerThatCannotOpenThePackageIsReported) {
    publish("1.3.0", releaseKey);
    Updater updater(UpdateSource{server.url("/appcast.xml"), releaseKey.publicKey()}, currentVersion,
                    UpdaterPlatform{[this] { return now; }, [](const QString&) { return false; }});
    checkAndInstall(updater);
    EXPECT_EQ(updater.dialogueState(), State::Failed);
    EXPECT_TRUE(updater.dialogueText().startsWith("Instaler sistema nije mogao da otvori paket"));
    EXPECT_TRUE(savedPackages().isEmpty()) << "nothing left behind";
}

TEST_F(UpdaterTest, WithoutAFeedNothingIsAskedAndThePackageManagerIsNamed) {
    const auto updater = makeUpdater(false);
    EXPECT_FALSE(updater->checksPossible());
    EXPECT_FALSE(updater->checkInBackground());
    updater->start();
    updater->checkNow();
    EXPECT_EQ(updater->dialogueState(), State::NoFeed);
    EXPECT_EQ(updater->dialogueText(), "Lumid se ažurira preko sistemskog menadžera paketa.");
    updater->installUpdate();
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
    if (GetParam().secondsSinceLastCheck) setLastUpdateCheck(now.addSecs(-*GetParam().secondsSinceLastCheck));
    const auto updater = makeUpdater();
    EXPECT_EQ(updater->checkInBackground(), GetParam().checks);
    if (GetParam().checks) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == 1; }, patience));
        EXPECT_EQ(lastUpdateCheck(), now) << "remembered in the settings";
        EXPECT_FALSE(updater->checkInBackground()) << "the next one waits a day";
    } else {
        QCoreApplication::processEvents();
        EXPECT_TRUE(server.requests().isEmpty());
        EXPECT_EQ(lastUpdateCheck(), now.addSecs(-*GetParam().secondsSinceLastCheck)) << "unchanged";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, OnceADay,
                         testing::Values(Since{"never checked", std::nullopt, true},
                                         Since{"just now", 0, false}, Since{"an hour ago", 3600, false},
                                         Since{"a second short of a day", 24 * 3600 - 1, false},
                                         Since{"a day ago", 24 * 3600, true},
                                         Since{"a week ago", 7 * 24 * 3600, true},
                                         Since{"in the future: the clock went back", -3600, true}));

TEST_F(UpdaterTest, AUserCheckRunsEvenWithinTheDay) {
    publish("1.2.0", releaseKey);
    setLastUpdateCheck(now.addSecs(-60));
    const auto updater = makeUpdater();
    updater->checkNow();
    settle(*updater);
    EXPECT_EQ(updater->dialogueState(), State::UpToDate);
    EXPECT_EQ(server.requests().size(), 1);
}

TEST(UpdaterVersion, MustBeAReleaseNumber) {
    EXPECT_THROW(Updater(std::nullopt, "?", desktopUpdaterPlatform()), std::invalid_argument);
    EXPECT_THROW(Updater(std::nullopt, "1.2", UpdaterPlatform{}), std::invalid_argument);
}

}  // namespace
