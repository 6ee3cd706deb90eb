/*
 * Checks SettingsModel without any window: the autostart switch against the real entry file, the
 * clipboard, the module path, the credit lines and the update status text. Most tests take a model
 * from a TemporaryUser, whose config home must exist before the model touches the entry. Copying
 * and the status text are static calls and need no model. The status also takes the current time
 * as an argument, so its results don't depend on the machine's clock.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QSignalSpy>

#include "SettingsTestSupport.hpp"

namespace lumid::ui::settings::test {
namespace {

// Both the file and the model's answer are checked after each change, so a model that only
// remembers the wish without writing the entry fails.
TEST(SettingsModel, WritesAndRemovesTheAutostartEntry) {
    const TemporaryUser user;
    const auto model = user.model();
    EXPECT_FALSE(model->launchAtLogin());

    model->setLaunchAtLogin(true);
    EXPECT_TRUE(QFile::exists(user.entryPath()));
    EXPECT_TRUE(model->launchAtLogin());
    EXPECT_TRUE(model->errorText().isEmpty());

    model->setLaunchAtLogin(false);
    EXPECT_FALSE(QFile::exists(user.entryPath()));
    EXPECT_FALSE(model->launchAtLogin());
}

TEST(SettingsModel, AFailedChangeGivesTheReasonAndKeepsTheRealState) {
    const TemporaryUser user;
    // A file where the autostart folder belongs: the entry cannot be written, not even by root.
    QFile blocker(user.autostartDirectory());
    // Opening for writing creates the file. Its parent, the config folder, was already made by
    // TemporaryUser, while the autostart folder was not, so the name is free.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const auto model = user.model();
    // Connected before the first change, so that a signal sent during the failed attempt would be
    // counted too.
    QSignalSpy flips(model.get(), &SettingsModel::launchAtLoginChanged);

    model->setLaunchAtLogin(true);
    EXPECT_FALSE(model->launchAtLogin());
    EXPECT_TRUE(model->errorText().startsWith(QStringLiteral("Nije uspelo: ")))
        << model->errorText().toStdString();
    // The reason names what could not be done, not only that something failed.
    EXPECT_GT(model->errorText().size(), QStringLiteral("Nije uspelo: ").size() + 5);

    // Once the folder can be made, the next change succeeds and the error goes away.
    ASSERT_TRUE(QFile::remove(user.autostartDirectory()));
    model->setLaunchAtLogin(true);
    EXPECT_TRUE(model->launchAtLogin());
    EXPECT_TRUE(model->errorText().isEmpty());
    // One signal for two calls: the failed attempt left the state at false and announced nothing,
    // and the later success changed it to true.
    EXPECT_EQ(flips.count(), 1);
}

TEST(SettingsModel, RefreshReadsAnEntryWrittenElsewhere) {
    const TemporaryUser user;
    const auto model = user.model();
    // A separate LaunchAtLogin writes the entry behind the model's back. The model keeps the state
    // it read earlier until refresh() is called.
    desktop::LaunchAtLogin(QStringLiteral("/usr/bin/lumid")).setEnabled(true);
    EXPECT_FALSE(model->launchAtLogin());
    model->refresh();
    EXPECT_TRUE(model->launchAtLogin());
}

TEST(SettingsModel, CopyReplacesTheClipboard) {
    // A known old text goes in first, so the check shows that it was replaced.
    QGuiApplication::clipboard()->setText(QStringLiteral("staro"));
    SettingsModel::copy(QStringLiteral("lumid-cli register-module"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("lumid-cli register-module"));
}

TEST(SettingsModel, ModulePathIsEmptyWithoutAModule) {
    const TemporaryUser user;
    EXPECT_EQ(user.model(true)->modulePath(), QString::fromStdString(user.modulePath().string()));
    EXPECT_TRUE(user.model(false)->modulePath().isEmpty());
}

// The lines are rich text, so names and link targets must both be escaped: "<Autor>" becomes
// "&lt;Autor&gt;", and the "&" in the first project's address becomes "&amp;".
TEST(SettingsModel, CreditsLinkTheNamesAndEscapeThem) {
    const TemporaryUser user;
    const auto model = user.model(true, sampleCredits());
    EXPECT_EQ(model->creditsAuthorLine(),
              QStringLiteral("Autor: <a href=\"https://example.org/ana\">Ana &lt;Autor&gt;</a>"));
    // The two links are joined by " i ". The same fragment must appear in the short credits line
    // and in the longer thanks text.
    const QString projects = QStringLiteral(
        "<a href=\"https://example.org/prvi?a=1&amp;b=2\">prvi-projekat</a> i "
        "<a href=\"https://example.org/drugi\">drugi-projekat</a>");
    EXPECT_TRUE(model->creditsProjectsLine().contains(projects))
        << model->creditsProjectsLine().toStdString();
    EXPECT_TRUE(model->creditsProjectsLine().contains(QStringLiteral("Marko &amp; saradnici")));
    EXPECT_TRUE(model->thanksText().contains(projects)) << model->thanksText().toStdString();
    EXPECT_TRUE(model->thanksText().contains(QStringLiteral("Marko &amp; saradnici")));
}

TEST(SettingsModel, WithoutCreditedProjectsTheirLinesAreLeftOut) {
    const TemporaryUser user;
    Credits credits;
    // Only the name is set. Without an address the author appears as plain text, with no link
    // around it.
    credits.author = QStringLiteral("Lumid projekat");
    const auto model = user.model(true, credits);
    EXPECT_EQ(model->creditsAuthorLine(), QStringLiteral("Autor: Lumid projekat"));
    EXPECT_TRUE(model->creditsProjectsLine().isEmpty());
    EXPECT_TRUE(model->thanksText().isEmpty());
}

// secondsAgo counts back from the fixed noon, so a negative value puts the check in the future. It
// has no effect when checked is false.
struct StatusCase {
    const char* name;
    const char* version;
    bool checked;
    qint64 secondsAgo;
    const char* expected;
};

class UpdateStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(UpdateStatus, SaysTheVersionAndWhenUpdatesWereLookedFor) {
    const QDateTime now(QDate(2026, 12, 16), QTime(12, 0), Qt::UTC);
    // A null QDateTime stands for "never checked", and the status then ends after the version.
    const QDateTime lastCheck = !GetParam().checked ? QDateTime() : now.addSecs(-GetParam().secondsAgo);
    EXPECT_EQ(SettingsModel::updateStatus(QString::fromUtf8(GetParam().version), lastCheck, now),
              QString::fromUtf8(GetParam().expected));
}

// The units are cut down, not rounded up: 330 seconds give 5 minutes. 26 hours before noon on the
// 16th is 10:00 on the 15th, hence "juče". In ClockSetBack the last check lies two hours ahead of
// now and still reads as "sada" instead of giving a negative age.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateStatus,
    ::testing::Values(StatusCase{"NeverChecked", "0.1.0", false, 0, "Lumid 0.1.0"},
                      StatusCase{"NoVersion", "", false, 0, "Lumid ?"},
                      StatusCase{"JustNow", "0.1.0", true, 20, "Lumid 0.1.0 · provereno sada"},
                      StatusCase{"Minutes", "0.1.0", true, 5 * 60 + 30,
                                 "Lumid 0.1.0 · provereno pre 5 minuta"},
                      StatusCase{"Hours", "0.1.0", true, 3 * 3600, "Lumid 0.1.0 · provereno pre 3 sata"},
                      StatusCase{"Yesterday", "0.1.0", true, 26 * 3600, "Lumid 0.1.0 · provereno juče"},
                      StatusCase{"ClockSetBack", "0.2", true, -7200, "Lumid 0.2 · provereno sada"}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace lumid::ui::settings::test
