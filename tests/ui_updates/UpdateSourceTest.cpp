// The feed address and key as configured: only a usable pair turns update checks on.
#include <gtest/gtest.h>

#include <QSettings>

#include "SigningKey.hpp"
#include "TemporaryHome.hpp"
#include "lumid/updates/UpdateSource.hpp"

using namespace lumid::updates;

namespace {

// 32 bytes is the length that counts as a usable key: the table below refuses 31 and 33 bytes of
// the same letter, so length alone decides those rows.
const QByteArray releaseKey = QByteArray(32, 'k');
const QString releaseKeyBase64 = releaseKey.toBase64();

TEST(UpdateSource, AFeedAndAKeyTurnChecksOn) {
    // The spaces around the address must be trimmed before it is parsed, as the expected QUrl has
    // none.
    const auto source = updateSourceFrom(" https://lumid.example.org/appcast.xml ", releaseKeyBase64);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->feed, QUrl("https://lumid.example.org/appcast.xml"));
    EXPECT_EQ(source->publicKey, releaseKey);
}

struct Unusable {
    const char* name;
    QString feed;
    QString key;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// row type; otherwise a failing row is printed as raw bytes.
void PrintTo(const Unusable& row, std::ostream* out) {
    *out << row.name;
}

class UnusableSource : public testing::TestWithParam<Unusable> {};

TEST_P(UnusableSource, MeansNoChecks) {
    EXPECT_FALSE(updateSourceFrom(GetParam().feed, GetParam().key));
}

// One half of the pair is kept usable in every row, so a refusal can only come from the half that
// the row's name describes.
INSTANTIATE_TEST_SUITE_P(
    Table, UnusableSource,
    testing::Values(
        Unusable{"no feed", "", releaseKeyBase64}, Unusable{"blank feed", "  ", releaseKeyBase64},
        Unusable{"feed over plain http", "http://lumid.example.org/appcast.xml", releaseKeyBase64},
        Unusable{"feed not an address", "appcast.xml", releaseKeyBase64},
        Unusable{"no key", "https://lumid.example.org/appcast.xml", ""},
        Unusable{"key not base64", "https://lumid.example.org/appcast.xml", "not a key!"},
        Unusable{"key too short", "https://lumid.example.org/appcast.xml", QByteArray(31, 'k').toBase64()},
        Unusable{"key too long", "https://lumid.example.org/appcast.xml", QByteArray(33, 'k').toBase64()}));

TEST(UpdateSource, TheEnvironmentOverridesTheBuild) {
    const SigningKey key;
    {
        const lumid::ScopedEnvironment feed("LUMID_UPDATE_FEED", "http://127.0.0.1:9/appcast.xml");
        const lumid::ScopedEnvironment publicKey("LUMID_UPDATE_PUBLIC_KEY",
                                                 key.publicKey().toBase64().toStdString());
        const auto source = configuredUpdateSource();
        ASSERT_TRUE(source);
        EXPECT_EQ(source->feed, QUrl("http://127.0.0.1:9/appcast.xml"));
        EXPECT_EQ(source->publicKey, key.publicKey());
    }
    // Set but empty must not count as absent. The key stays usable, so the empty feed is the only
    // reason for having no source.
    const lumid::ScopedEnvironment noFeed("LUMID_UPDATE_FEED", "");
    const lumid::ScopedEnvironment publicKey("LUMID_UPDATE_PUBLIC_KEY",
                                             key.publicKey().toBase64().toStdString());
    EXPECT_FALSE(configuredUpdateSource()) << "an empty override turns checks off";
}

TEST(UpdateSource, TheLastCheckIsKeptInTheUsersSettings) {
    const QDateTime when(QDate(2026, 12, 1), QTime(8, 30), Qt::UTC);
    setLastUpdateCheck(when);
    EXPECT_EQ(lastUpdateCheck(), when);
    // Opening the store separately pins the key's name and the file, which a round trip through
    // lastUpdateCheck() alone would not show.
    const QSettings stored(QSettings::NativeFormat, QSettings::UserScope, "lumid", "lumid");
    EXPECT_EQ(stored.value("lastUpdateCheck").toDateTime(), when);
    EXPECT_TRUE(stored.fileName().endsWith("/lumid/lumid.conf")) << stored.fileName().toStdString();
    EXPECT_TRUE(stored.fileName().startsWith(qEnvironmentVariable("HOME"))) << "not the user's own file";
}

}  // namespace
