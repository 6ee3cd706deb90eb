// The menu entry passes desktop-file-validate and names the same icon as the login entry; the app
// icon renders at the sizes desktops use (left in renders/ to look at) with its colours intact.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <map>
#include <optional>
#include <string>

#include "Process.hpp"
#include "TemporaryHome.hpp"
#include "lumid/ui/desktop/LaunchAtLogin.hpp"

namespace lumid::ui::shell {
namespace {

// The keys of the entry's main group.
std::map<std::string, std::string> entryKeys(const std::string& text) {
    std::map<std::string, std::string> keys;
    bool inMainGroup = false;
    for (const auto& line : linesOf(text)) {
        if (line.starts_with('[')) {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        const auto equals = line.find('=');
        if (inMainGroup && equals != std::string::npos)
            keys[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return keys;
}

TEST(DesktopEntry, IsValidAndStartsLumid) {
    const auto validation = runProcess({"desktop-file-validate", LUMID_DESKTOP_ENTRY});
    EXPECT_EQ(validation.exitStatus, 0) << validation.out << validation.err;
    // Hints (suggestions) are allowed; errors and warnings are not.
    for (const char* problem : {"error:", "warning:"}) {
        EXPECT_EQ((validation.out + validation.err).find(problem), std::string::npos) << validation.out;
    }
    EXPECT_EQ(fs::path(LUMID_DESKTOP_ENTRY).filename(), std::string(LUMID_APP_ID) + ".desktop");

    auto keys = entryKeys(readText(LUMID_DESKTOP_ENTRY));
    EXPECT_EQ(keys["Type"], "Application");
    EXPECT_EQ(keys["Name"], "Lumid");
    EXPECT_EQ(keys["Exec"], "lumid");
    EXPECT_EQ(keys["Categories"], "Utility;Security;");
    EXPECT_EQ(keys["Comment"], "Srpska lična karta: čitanje, sertifikati i potpisivanje");
    EXPECT_NE(keys["Keywords"].find("lična karta;"), std::string::npos);
    EXPECT_TRUE(keys.contains("StartupNotify"));
}

TEST(DesktopEntry, NamesTheIconTheLoginEntryNames) {
    const TemporaryHome home;
    desktop::LaunchAtLogin login(QStringLiteral("/usr/bin/lumid"));
    login.setEnabled(true);
    const auto loginKeys = entryKeys(readText(login.entryPath().toStdString()));
    ASSERT_TRUE(loginKeys.contains("Icon"));
    EXPECT_EQ(entryKeys(readText(LUMID_DESKTOP_ENTRY)).at("Icon"), loginKeys.at("Icon"));
}

class AppIconTest : public ::testing::TestWithParam<int> {};

bool near(QRgb p, const QColor& c, int tolerance) {
    return qAlpha(p) == 255 && std::abs(qRed(p) - c.red()) <= tolerance &&
           std::abs(qGreen(p) - c.green()) <= tolerance && std::abs(qBlue(p) - c.blue()) <= tolerance;
}

TEST_P(AppIconTest, RendersAsANavyCardWithAGoldChip) {
    const int side = GetParam();
    QSvgRenderer renderer(QStringLiteral(LUMID_APP_ICON));
    ASSERT_TRUE(renderer.isValid());
    EXPECT_EQ(renderer.defaultSize(), QSize(256, 256));

    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    const QString directory = QStringLiteral(LUMID_SHELL_RENDER_DIR);
    QDir().mkpath(directory);
    EXPECT_TRUE(image.save(directory + QStringLiteral("/app-icon-%1.png").arg(side)));

    int navy = 0;
    int gold = 0;
    int light = 0;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const QRgb p = image.pixel(x, y);
            // Anywhere on the card body's gradient.
            navy += near(p, QColor(39, 65, 89), 24) ? 1 : 0;
            gold += near(p, QColor(200, 162, 78), 24) ? 1 : 0;
            light += near(p, QColor(242, 244, 246), 20) ? 1 : 0;
        }
    }
    const int area = side * side;
    // The card body fills a good part; the chip and the portrait stay visible even at 16 pixels.
    EXPECT_GT(navy, area / 5);
    EXPECT_GT(gold, area / 40);
    EXPECT_GT(light, area / 60);
    // A card, wider than high: the top and bottom rows are empty, the middle row is not.
    EXPECT_EQ(qAlpha(image.pixel(side / 2, 0)), 0);
    EXPECT_EQ(qAlpha(image.pixel(side / 2, side - 1)), 0);
    EXPECT_EQ(qAlpha(image.pixel(side / 10, side / 2)), 255);
}

INSTANTIATE_TEST_SUITE_P(Sizes, AppIconTest, ::testing::Values(16, 32, 48, 256));

}  // namespace
}  // namespace lumid::ui::shell
