#include <gtest/gtest.h>

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QSignalSpy>

#include "SettingsTestSupport.hpp"

namespace lumid::ui::settings::test {
namespace {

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
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const auto model = user.model();
    QSignalSpy flips(model.get(), &SettingsModel::launchAtLoginChanged);

    model->setLaunchAtLogin(true);
    EXPECT_FALSE(model->launchAtLogin());
    EXPECT_TRUE(model->errorText().startsWith(QStringLiteral("Nije uspelo: "))) << model->errorText().toStdString();
    // The reason names what could not be done, not only that something failed.
    EXPECT_GT(model->errorText().size(), QStringLiteral("Nije uspelo: ").size() + 5);

    // Once the folder can be made, the next change succeeds and the error goes away.
    ASSERT_TRUE(QFile::remove(user.autostartDirectory()));
    model->setLaunchAtLogin(true);
    EXPECT_TRUE(model->launchAtLogin());
    EXPECT_TRUE(model->errorText().isEmpty());
    EXPECT_EQ(flips.count(), 1);
}

TEST(SettingsModel, RefreshReadsAnEntryWrittenElsewhere) {
    const TemporaryUser user;
    const auto model = user.model();
    desktop::LaunchAtLogin(QStringLiteral("/usr/bin/lumid")).setEnabled(true);
    EXPECT_FALSE(model->launchAtLogin());
    model->refresh();
    EXPECT_TRUE(model->launchAtLogin());
}

TEST(SettingsModel, CopyReplacesTheClipboard) {
    QGuiApplication::clipboard()->setText(QStringLiteral("staro"));
    SettingsModel::copy(QStringLiteral("lumid-cli register-module"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("lumid-cli register-module"));
}

TEST(SettingsModel, ModulePathIsEmptyWithoutAModule) {
    const TemporaryUser user;
    EXPECT_EQ(user.model(true)->modulePath(), QString::fromStdString(user.modulePath().string()));
    EXPECT_TRUE(user.model(false)->modulePath().isEmpty());
}

TEST(SettingsModel, CreditsLinkTheNamesAndEscapeThem) {
    const TemporaryUser user;
    const auto model = user.model(true, sampleCredits());
    EXPECT_EQ(model->creditsAuthorLine(),
              QStringLiteral("Autor: <a href=\"https://example.org/ana\">Ana &lt;Autor&gt;</a>"));
    const QString projects = QStringLiteral(
        "<a href=\"https://example.org/prvi?a=1&amp;b=2\">prvi-projekat</a> i "
        "<a href=\"https://example.org/drugi\">drugi-projekat</a>");
    EXPECT_TRUE(model->creditsProjectsLine().contains(projects)) << model->creditsProjectsLine().toStdString();
    EXPECT_TRUE(model->creditsProjectsLine().contains(QStringLiteral("Marko &amp; saradnici")));
    EXPECT_TRUE(model->thanksText().contains(projects)) << model->thanksText().toStdString();
    EXPECT_TRUE(model->thanksText().contains(QStringLiteral("Marko &amp; saradnici")));
}

TEST(SettingsModel, WithoutCreditedProjectsTheirLinesAreLeftOut) {
    const TemporaryUser user;
    Credits credits;
    credits.author = QStringLiteral("Lumid projekat");
    const auto model = user.model(true, credits);
    EXPECT_EQ(model->creditsAuthorLine(), QStringLiteral("Autor: Lumid projekat"));
    EXPECT_TRUE(model->creditsProjectsLine().isEmpty());
    EXPECT_TRUE(model->thanksText().isEmpty());
}

}  // namespace
}  // namespace lumid::ui::settings::test
