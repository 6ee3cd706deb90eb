// The tray icon in each card state: the plain card symbol, or the card with the green badge and
// white check only when the card is read and offered to browsers; drawn natively at 1x, 2x and 3x
// (the renders are left in renders/, on their own and over a light and a dark panel); the texts
// screen readers and the tooltip get; clicks on the icon.
#include <gtest/gtest.h>

#include <QCursor>
#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QSignalSpy>
#include <QSystemTrayIcon>

#include <cmath>
#include <ostream>
#include <string>

#include "lumid/ui/shell/PopupPlacement.hpp"
#include "lumid/ui/shell/TrayController.hpp"

namespace lumid::ui::shell {
namespace {

const QSize logicalSize{22, 16};
// The badge's disc, in logical pixels, in the icon's bottom right corner.
const QPointF badgeCentre{17.5, 11.5};
constexpr double badgeRadius = 4.5;

bool isGreen(QRgb p) {
    return qAlpha(p) > 200 && qGreen(p) > qRed(p) + 60 && qGreen(p) > qBlue(p) + 30;
}
// The check's white; the card symbol's light colour is a little grey-blue and does not count.
bool isPureWhite(QRgb p) {
    return qAlpha(p) == 255 && qRed(p) >= 252 && qGreen(p) >= 252 && qBlue(p) >= 252;
}
bool isLight(QRgb p) {
    return qAlpha(p) > 200 && qRed(p) >= 225 && qGreen(p) >= 225 && qBlue(p) >= 225;
}
bool isDark(QRgb p) {
    return qAlpha(p) > 60 && qRed(p) < 90 && qGreen(p) < 110 && qBlue(p) < 130 && !isGreen(p);
}

struct PixelCounts {
    int green = 0;
    int white = 0;
    int lightOutsideBadge = 0;
    int darkOutsideBadge = 0;
};

PixelCounts countPixels(const QImage& image, int ratio) {
    PixelCounts counts;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        for (int x = 0; x < argb.width(); ++x) {
            const QRgb p = argb.pixel(x, y);
            const QPointF logical((x + 0.5) / ratio, (y + 0.5) / ratio);
            const QPointF offset = logical - badgeCentre;
            const bool inBadgeCorner = std::hypot(offset.x(), offset.y()) <= badgeRadius + 1.5;
            counts.green += isGreen(p) ? 1 : 0;
            counts.white += isPureWhite(p) ? 1 : 0;
            counts.lightOutsideBadge += !inBadgeCorner && isLight(p) ? 1 : 0;
            counts.darkOutsideBadge += !inBadgeCorner && isDark(p) ? 1 : 0;
        }
    }
    return counts;
}

// The icon as a panel of that colour shows it.
QImage onPanel(const QImage& icon, const QColor& panel) {
    QImage out(icon.size(), QImage::Format_ARGB32);
    out.fill(panel);
    QPainter painter(&out);
    QImage plain = icon;
    plain.setDevicePixelRatio(1);
    painter.drawImage(0, 0, plain);
    return out;
}

void saveRender(const QImage& image, const std::string& name) {
    const QString directory = QStringLiteral(LUMID_SHELL_RENDER_DIR);
    QDir().mkpath(directory);
    EXPECT_TRUE(
        image.save(directory + QLatin1Char('/') + QString::fromStdString(name) + QStringLiteral(".png")));
}

QSystemTrayIcon& iconOf(TrayController& tray) {
    auto* icon = tray.findChild<QSystemTrayIcon*>();
    if (!icon) throw std::runtime_error("the controller has no tray icon");
    return *icon;
}

QImage pixmapAt(const QSystemTrayIcon& icon, int ratio) {
    return icon.icon().pixmap(logicalSize, ratio).toImage();
}

// How far apart two images of one size are: the mean difference per channel, out of 255.
double meanDifference(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        for (int column = 0; column < x.width(); ++column) {
            const QRgb p = x.pixel(column, row);
            const QRgb q = y.pixel(column, row);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                   std::abs(qBlue(p) - qBlue(q)) + std::abs(qAlpha(p) - qAlpha(q));
        }
    }
    return sum / (4.0 * x.width() * x.height());
}

// How soft the drawing's edges are: the share of its visible pixels that are only partly covered.
// Drawn natively at a higher density an edge stays one or two device pixels wide, so the share falls
// as the density rises; a scaled-up copy keeps its blurred edges and the share stays.
double softEdgeShare(const QImage& image) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    int visible = 0;
    int partial = 0;
    for (int y = 0; y < argb.height(); ++y) {
        for (int x = 0; x < argb.width(); ++x) {
            const int alpha = qAlpha(argb.pixel(x, y));
            visible += alpha > 8 ? 1 : 0;
            partial += alpha > 8 && alpha < 200 ? 1 : 0;
        }
    }
    return visible == 0 ? 1.0 : static_cast<double>(partial) / visible;
}

struct CardState {
    const char* name;
    bool ready;
    bool tokenActive;
};

void PrintTo(const CardState& state, std::ostream* out) {
    *out << state.name;
}

class TrayIconStateTest : public ::testing::TestWithParam<CardState> {
protected:
    void SetUp() override {
        tray_.setReady(GetParam().ready);
        tray_.setTokenActive(GetParam().tokenActive);
    }
    bool badged() const { return GetParam().ready && GetParam().tokenActive; }

    TrayController tray_;
};

TEST_P(TrayIconStateTest, DescriptionAndTooltipSayWhetherTheCardIsReady) {
    const QString expected = badged() ? QStringLiteral("Lumid, kartica spremna") : QStringLiteral("Lumid");
    EXPECT_EQ(tray_.description(), expected);
    EXPECT_EQ(iconOf(tray_).toolTip(), expected);
}

TEST_P(TrayIconStateTest, BadgeWithCheckOnlyWhenReadyAndOfferedToBrowsers) {
    for (const int ratio : {1, 2, 3}) {
        SCOPED_TRACE(ratio);
        const QPixmap pixmap = iconOf(tray_).icon().pixmap(logicalSize, ratio);
        ASSERT_EQ(pixmap.size(), logicalSize * ratio);
        EXPECT_EQ(pixmap.devicePixelRatio(), ratio);
        const QImage image = pixmap.toImage();
        const std::string name = std::string("tray-") + GetParam().name + "@" + std::to_string(ratio) + "x";
        saveRender(image, name);
        saveRender(onPanel(image, QColor(246, 245, 244)), name + "-light-panel");
        saveRender(onPanel(image, QColor(36, 31, 49)), name + "-dark-panel");

        const PixelCounts counts = countPixels(image, ratio);
        const int area = ratio * ratio;
        if (badged()) {
            // Most of the 9-pixel disc is green, and the check leaves white pixels on it.
            EXPECT_GT(counts.green, 35 * area);
            EXPECT_GE(counts.white, area);
        } else {
            EXPECT_EQ(counts.green, 0);
            EXPECT_EQ(counts.white, 0);
        }
        // The card symbol in its light colour with a dark rim, in every state.
        EXPECT_GT(counts.lightOutsideBadge, 12 * area);
        EXPECT_GT(counts.darkOutsideBadge, 12 * area);
    }
}

TEST_P(TrayIconStateTest, HigherDensitiesAreDrawnNotScaled) {
    const QImage single = pixmapAt(iconOf(tray_), 1);
    for (const int ratio : {2, 3}) {
        SCOPED_TRACE(ratio);
        const QImage native = pixmapAt(iconOf(tray_), ratio);
        ASSERT_EQ(native.size(), logicalSize * ratio);
        const QImage scaled = single.scaled(native.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        EXPECT_LT(softEdgeShare(native), 0.8 * softEdgeShare(scaled));
    }
}

INSTANTIATE_TEST_SUITE_P(CardStates, TrayIconStateTest,
                         ::testing::Values(CardState{"NotReady", false, false},
                                           CardState{"ReadWithoutToken", true, false},
                                           CardState{"TokenWithoutRead", false, true},
                                           CardState{"ReadyForBrowsers", true, true}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(TrayController, CardInAndOutSwitchesTheIconBackAndForth) {
    TrayController tray;
    QSignalSpy described(&tray, &TrayController::descriptionChanged);
    QSignalSpy readyChanged(&tray, &TrayController::readyChanged);
    const QImage plain = pixmapAt(iconOf(tray), 2);

    tray.setReady(true);
    EXPECT_EQ(described.count(), 0);
    tray.setReady(true);
    EXPECT_EQ(readyChanged.count(), 1);
    tray.setTokenActive(true);
    EXPECT_EQ(described.count(), 1);
    EXPECT_EQ(tray.description(), QStringLiteral("Lumid, kartica spremna"));
    EXPECT_GT(meanDifference(pixmapAt(iconOf(tray), 2), plain), 4.0);

    // The card is taken out: the monitor leaves ready first, the token goes a little later.
    tray.setReady(false);
    EXPECT_EQ(described.count(), 2);
    EXPECT_EQ(tray.description(), QStringLiteral("Lumid"));
    EXPECT_EQ(pixmapAt(iconOf(tray), 2), plain);
    tray.setTokenActive(false);
    EXPECT_EQ(described.count(), 2);
}

TEST(TrayController, SaysWhenTheDesktopHasNoTray) {
    // Offscreen there is no tray host, as on GNOME without the AppIndicator extension: the app then
    // shows its panel as a window.
    EXPECT_FALSE(TrayController::available());
}

struct Click {
    const char* name;
    QSystemTrayIcon::ActivationReason reason;
    bool opensPanel;
};

void PrintTo(const Click& click, std::ostream* out) {
    *out << click.name;
}

class TrayClickTest : public ::testing::TestWithParam<Click> {};

TEST_P(TrayClickTest, ClicksOpenThePanelNearThePointerWhenTheTrayGivesNoGeometry) {
    TrayController tray;
    QSignalSpy activated(&tray, &TrayController::activated);
    QCursor::setPos(640, 12);
    emit iconOf(tray).activated(GetParam().reason);
    ASSERT_EQ(activated.count(), GetParam().opensPanel ? 1 : 0);
    if (!GetParam().opensPanel) return;
    // Offscreen there is no tray to tell where the icon is.
    EXPECT_EQ(activated.at(0).at(0).toPoint(), QCursor::pos());
    EXPECT_FALSE(activated.at(0).at(1).toBool());
    // The panel then opens by the pointer, on the screen under it.
    const QSize panel(360, 480);
    EXPECT_EQ(tray.popupPosition(panel),
              popupTopLeft({}, QCursor::pos(), panel, QGuiApplication::primaryScreen()->availableGeometry()));
}

INSTANTIATE_TEST_SUITE_P(Reasons, TrayClickTest,
                         ::testing::Values(Click{"LeftClick", QSystemTrayIcon::Trigger, true},
                                           Click{"RightClick", QSystemTrayIcon::Context, true},
                                           Click{"DoubleClick", QSystemTrayIcon::DoubleClick, false},
                                           Click{"MiddleClick", QSystemTrayIcon::MiddleClick, false}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace lumid::ui::shell
