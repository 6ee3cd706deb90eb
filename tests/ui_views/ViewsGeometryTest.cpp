// The card picture's computed parts: guilloche and chip lines, the flip's perspective, the springs,
// text fitting for the back and the reduce-motion setting.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include <QFont>
#include <QFontMetricsF>

#include "lumid/ui/views/CardGeometry.hpp"
#include "lumid/ui/views/Motion.hpp"
#include "lumid/ui/views/Spring.hpp"
#include "lumid/ui/views/TextFit.hpp"

namespace lumid::ui::views {
namespace {

// The path comes back as a flat list of elements, so the test recovers the lines from it: a
// move-to starts a new line, and `line` begins at -1 so that the first one makes it 0. Baselines
// run from 0.15 of the height to 0.15 + 0.065 * 13 = 0.995, which is about 196 of 197.
TEST(ViewsGeometry, GuillocheIsFourteenWavyLinesAcrossTheCard) {
    const QSizeF size(312, 197);
    const QPainterPath path = guillochePath(size);
    int lines = 0;
    int line = -1;
    for (int n = 0; n < path.elementCount(); ++n) {
        const auto e = path.elementAt(n);
        if (e.isMoveTo()) {
            ++lines;
            ++line;
            EXPECT_DOUBLE_EQ(e.x, 0);
            EXPECT_NEAR(e.y, (0.15 + 0.065 * line) * size.height(), 1e-9);
            continue;
        }
        const double expected = (0.15 + 0.065 * line) * size.height() + 9 * std::sin(e.x / 28 + 0.5 * line) +
                                5 * std::sin(e.x / 61);
        EXPECT_NEAR(e.y, expected, 1e-9) << "line " << line << " x " << e.x;
    }
    EXPECT_EQ(lines, 14);
    // x runs 0, 4, ... 312 on every line.
    for (int n = 1; n < path.elementCount(); ++n) {
        // The element before a move-to ends the previous line. The last line has no move-to after
        // it, which is why its end is checked separately below.
        if (path.elementAt(n).isMoveTo()) {
            EXPECT_DOUBLE_EQ(path.elementAt(n - 1).x, 312);
        }
    }
    EXPECT_DOUBLE_EQ(path.elementAt(path.elementCount() - 1).x, 312);
    // Steps of 4 from 0 to 312 make 312 / 4 + 1 = 79 points a line. This is a lower bound because
    // a line may also hold its starting move-to as an extra element.
    EXPECT_GE(path.elementCount(), 14 * 79);
}

TEST(ViewsGeometry, GuillocheOfNothingIsEmptyOrANarrowStrip) {
    EXPECT_TRUE(guillochePath(QSizeF(-1, 10)).isEmpty());
    // A zero size may still leave points in the path, so the test limits the width instead of
    // asking for an empty path.
    EXPECT_LE(guillochePath(QSizeF(0, 0)).boundingRect().width(), 0);
}

TEST(ViewsGeometry, ChipContactsSplitTheChip) {
    const QPainterPath contacts = chipContactsPath(QSizeF(36, 28));
    EXPECT_TRUE(contacts.contains(QPointF(18, 14)));  // inside the centre pad
    const QRectF pad = contacts.boundingRect();
    EXPECT_EQ(pad, QRectF(0, 0, 36, 28));
    // The horizontal line and the two vertical lines.
    EXPECT_TRUE(contacts.elementAt(0).isMoveTo());
    // These checks depend on the drawing order: a line takes two elements, its start and its end.
    // Elements 2 and 4 therefore start the vertical lines, at x = 12.24 and 23.76.
    EXPECT_EQ(QPointF(contacts.elementAt(1)), QPointF(36, 14));
    EXPECT_NEAR(contacts.elementAt(2).x, 0.34 * 36, 1e-9);
    EXPECT_NEAR(contacts.elementAt(4).x, 0.66 * 36, 1e-9);
}

// Left and right mean the card's own edges before the turn, so at 180 degrees leftX is 312 and
// rightX is 0.
struct FlipCase {
    const char* name;
    double degrees;
    // Where the card's left and right edges land, and how tall each edge is drawn.
    double leftX, rightX, leftHeight, rightHeight;
};

class ViewsFlip : public ::testing::TestWithParam<FlipCase> {};

TEST_P(ViewsFlip, TurnsAboutTheCentreWithPerspective) {
    const auto& c = GetParam();
    const QSizeF card(312, 197);
    // Mapping a point through the QTransform includes the perspective division. At 60 degrees half
    // the width shrinks to 156 * cos 60 = 78, and the nearer left edge is enlarged by 1 / (1 -
    // 135.1 / 891.4), about 1.18. It lands at x = 64.1 and is 232.2 tall; the right edge lands at
    // 223.7 and is 171.1 tall.
    const QTransform t = flipMatrix(c.degrees, card, 0.35).toTransform();
    const QPointF leftTop = t.map(QPointF(0, 0)), leftBottom = t.map(QPointF(0, 197));
    const QPointF rightTop = t.map(QPointF(312, 0)), rightBottom = t.map(QPointF(312, 197));
    EXPECT_NEAR(leftTop.x(), c.leftX, 0.5);
    EXPECT_NEAR(rightTop.x(), c.rightX, 0.5);
    EXPECT_NEAR(leftBottom.y() - leftTop.y(), c.leftHeight, 0.5);
    EXPECT_NEAR(rightBottom.y() - rightTop.y(), c.rightHeight, 0.5);
    // The vertical centre line never moves.
    EXPECT_NEAR(t.map(QPointF(156, 0)).x(), 156, 1e-3);
    EXPECT_NEAR(t.map(QPointF(156, 197)).y(), 197, 1e-3);
}

// Distance 312 / 0.35 = 891.4; at 60 degrees the left edge comes 135 nearer, the right goes 135 away.
INSTANTIATE_TEST_SUITE_P(
    Angles, ViewsFlip,
    ::testing::Values(FlipCase{"Flat", 0, 0, 312, 197, 197},
                      FlipCase{"Sixty", 60, 156 - 78 / (1 - 135.1 / 891.4), 156 + 78 / (1 + 135.1 / 891.4),
                               197 / (1 - 135.1 / 891.4), 197 / (1 + 135.1 / 891.4)},
                      FlipCase{"EdgeOn", 90, 156, 156, 197 / (1 - 156 / 891.4), 197 / (1 + 156 / 891.4)},
                      FlipCase{"Mirrored", 180, 312, 0, 197, 197}),
    [](const auto& p) { return std::string(p.param.name); });

// With perspective 0 nothing is enlarged by depth: the left edge lands at 156 - 78 = 78 and keeps
// its full height.
TEST(ViewsFlip, NoPerspectiveIsAFlatSquash) {
    const QTransform t = flipMatrix(60, QSizeF(312, 197), 0).toTransform();
    EXPECT_NEAR(t.map(QPointF(0, 0)).x(), 78, 1e-3);
    EXPECT_NEAR(t.map(QPointF(0, 197)).y(), 197, 1e-3);
}

struct SpringCase {
    const char* name;
    double response;
    double dampingFraction;
};

class ViewsSpring : public ::testing::TestWithParam<SpringCase> {};

TEST_P(ViewsSpring, StartsAtRestAndSettlesOnTheTarget) {
    const Spring spring{GetParam().response, GetParam().dampingFraction};
    EXPECT_DOUBLE_EQ(spring.progress(0), 0);
    const double settle = spring.settleSeconds();
    // A settle time of 0 would skip the loop below and let the test pass without checking
    // anything, so it stops here.
    ASSERT_GT(settle, 0);
    for (double t = settle; t < settle * 3; t += 0.01) EXPECT_NEAR(spring.progress(t), 1, 0.001) << t;
    // Half a response in, the card has covered most of the way but not all of it.
    EXPECT_GT(spring.progress(spring.response / 2), 0.5);
    EXPECT_LT(spring.progress(spring.response / 10), 0.5);
}

TEST_P(ViewsSpring, OvershootsOnlyWhenUnderdamped) {
    const Spring spring{GetParam().response, GetParam().dampingFraction};
    double peak = 0;
    // Sampling stops at the settle time, which is late enough because the first swing past the
    // target is the highest.
    for (double t = 0; t < spring.settleSeconds(); t += 0.001) peak = std::max(peak, spring.progress(t));
    // A damped spring overshoots by e^(-πζ/√(1-ζ²)).
    const double zeta = spring.dampingFraction;
    // A fraction of 0.3 gives an overshoot of about 0.37, and 0.82 about 0.011. At 1 the formula
    // would divide by zero, hence the separate case.
    const double overshoot = zeta < 1 ? std::exp(-M_PI * zeta / std::sqrt(1 - zeta * zeta)) : 0;
    // A critically damped spring approaches 1 from below, so its peak may still be up to 0.001
    // short at the settle time; the tolerance leaves room for that.
    EXPECT_NEAR(peak, 1 + overshoot, 0.002);
}

INSTANTIATE_TEST_SUITE_P(Springs, ViewsSpring,
                         ::testing::Values(SpringCase{"Flip", 0.6, 0.82}, SpringCase{"Slot", 0.55, 0.78},
                                           SpringCase{"Critical", 0.5, 1.0}, SpringCase{"Bouncy", 0.4, 0.3}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(ViewsSpring, WithoutResponseItIsAtItsTarget) {
    // A zero response puts the spring at its target at time 0, where a positive one still reads 0.
    EXPECT_DOUBLE_EQ((Spring{0, 0.8}.progress(0)), 1);
    EXPECT_DOUBLE_EQ((Spring{-1, 0.8}.settleSeconds()), 0);
}

// The size is a range because glyph widths depend on the font the machine provides. The upper
// bound comes first.
struct FitCase {
    const char* name;
    QString text;
    int expectedSizeAtMost;
    int expectedSizeAtLeast;
    bool cut;
};

class ViewsTextFit : public ::testing::TestWithParam<FitCase> {};

TEST_P(ViewsTextFit, ShrinksToThreeQuartersThenCuts) {
    const auto& c = GetParam();
    QFont font;
    font.setPixelSize(12);
    // The smallest size allowed is 12 * 0.75 = 9 pixels, the lower bound in the cases below.
    const FittedText fitted = fitText(c.text, font, 200, 2, 0.75);
    EXPECT_LE(fitted.pixelSize, c.expectedSizeAtMost);
    EXPECT_GE(fitted.pixelSize, c.expectedSizeAtLeast);
    EXPECT_EQ(fitted.cut, c.cut);
    if (c.cut) {
        EXPECT_TRUE(fitted.text.endsWith(QChar(0x2026))) << fitted.text.toStdString();
    } else {
        EXPECT_EQ(fitted.text, c.text);
    }
    QFont set = font;
    set.setPixelSize(static_cast<int>(fitted.pixelSize));
    // What is shown takes at most two lines of the box.
    const QRectF box =
        QFontMetricsF(set).boundingRect(QRectF(0, 0, 200, 1000), Qt::TextWordWrap, fitted.text);
    // The box was measured with 1000 pixels of height to spare, so a third line would show up here
    // as extra height. The added 1 absorbs rounding.
    EXPECT_LE(box.height(), 2 * QFontMetricsF(set).lineSpacing() + 1);
}

// The second case is 20 letters, a space and 19 letters, so it has a single place to wrap. The
// last repeats 20 characters ten times, too much for two lines even at 9 pixels.
INSTANTIATE_TEST_SUITE_P(
    Values, ViewsTextFit,
    ::testing::Values(FitCase{"Short", "BEOGRAD", 12, 12, false},
                      FitCase{"TwoLinesAtFullSize", QString(40, u'A').replace(20, 1, u' '), 12, 9, false},
                      FitCase{"Shrunk", "BULEVAR KRALJA ALEKSANDRA 73, ULAZ 2, SPRAT 4, STAN 17, BEOGRAD", 11,
                              9, false},
                      FitCase{"Cut", QString("VRLO DUGAČKA ADRESA ").repeated(10), 9, 9, true}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ViewsTextFit, NothingToFitIsLeftAlone) {
    QFont font;
    font.setPixelSize(12);
    EXPECT_EQ(fitText("", font, 200, 2, 0.75).text, "");
    // A box without width, or one allowing no lines, gives the text back at its original size
    // instead of shrinking or cutting it.
    EXPECT_EQ(fitText("ABC", font, 0, 2, 0.75).pixelSize, 12);
    EXPECT_EQ(fitText("ABC", font, 200, 0, 0.75).text, "ABC");
}

struct MotionCase {
    const char* name;
    std::optional<QString> override;
    std::optional<QString> desktop;
    bool reduce;
    bool desktopAsked;
};

class ViewsMotion : public ::testing::TestWithParam<MotionCase> {};

TEST_P(ViewsMotion, OverrideFirstThenTheDesktop) {
    const auto& c = GetParam();
    bool asked = false;
    // The desktop's answer is passed as a callable so that it is fetched on demand; `asked` shows
    // whether a readable override kept it from being called.
    const bool reduce = reduceMotionFrom(c.override, [&] {
        asked = true;
        return c.desktop;
    });
    EXPECT_EQ(reduce, c.reduce);
    EXPECT_EQ(asked, c.desktopAsked);
}

// The first two cases pair the override with a desktop answer that would give the opposite result,
// so a pass proves the override won. The desktop's text says whether animations are on, hence
// "false" means reduce. Surrounding whitespace is ignored, and a missing or odd answer leaves
// motion on.
INSTANTIATE_TEST_SUITE_P(
    Settings, ViewsMotion,
    ::testing::Values(MotionCase{"OverrideOn", "1", "true\n", true, false},
                      MotionCase{"OverrideOff", "0", "false\n", false, false},
                      MotionCase{"OverrideWithSpaces", " 1\n", std::nullopt, true, false},
                      MotionCase{"UnreadableOverrideAsksDesktop", "yes", "false\n", true, true},
                      MotionCase{"AnimationsOff", std::nullopt, "false\n", true, true},
                      MotionCase{"AnimationsOn", std::nullopt, "true\n", false, true},
                      MotionCase{"NoDesktopAnswer", std::nullopt, std::nullopt, false, true},
                      MotionCase{"OddDesktopAnswer", std::nullopt, "@mb nothing", false, true}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace lumid::ui::views
