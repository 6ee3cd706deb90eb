// The card picture's states rendered offscreen into renders/*.png, each checked for what must be
// visible in it.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQuickItem>

#include "ViewsTestSupport.hpp"
#include "lumid/ui/views/CardFaceModel.hpp"
#include "lumid/ui/views/Palette.hpp"
#include "lumid/ui/views/Spring.hpp"

namespace lumid::ui::views {
namespace {

using test::CardWindow;
using test::FaceOptions;

// The window's pixels are at twice the item coordinates.
constexpr int scale = 2;

QColor pixelAt(const QImage& image, QPointF item) {
    return image.pixelColor((item * scale).toPoint());
}

int distance(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// Pixels of `image` inside `rect` (item coordinates) that differ from `background`.
int changedPixels(const QImage& image, const QRectF& rect, const QColor& background) {
    int changed = 0;
    const QRect pixels((rect.topLeft() * scale).toPoint(), (rect.size() * scale).toSize());
    for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
        for (int x = pixels.left(); x <= pixels.right(); ++x) {
            if (distance(image.pixelColor(x, y), background) > 30) ++changed;
        }
    }
    return changed;
}

// The slot's top left corner in the 360 × 245 window.
const QPointF slot(24, 24);

struct SlotCase {
    const char* name;
    bool dark;
    bool insertHint;
};

class CardPictureRender : public ::testing::TestWithParam<SlotCase> {};

TEST_P(CardPictureRender, EmptySlotAndInsertHint) {
    const auto& c = GetParam();
    const test::ThemePalette theme(c.dark);
    CardWindow window;
    window.set("reduceMotion", true);
    window.set("emptyMessage", QStringLiteral("Uključi čitač kartica"));
    window.set("emptySymbol", QStringLiteral("cable.connector"));
    window.set("insertHint", c.insertHint);
    ASSERT_TRUE(window.waitUntilSettled());
    EXPECT_EQ(window.visual().property("shown").toString(), c.insertHint ? "hint" : "empty");
    const QImage image = window.render(QString::fromLatin1(c.name));
    const QColor background = pixelAt(image, {4, 4});
    // The window follows the theme, and something is drawn in the slot's middle.
    EXPECT_EQ(background.lightness() < 128, c.dark);
    EXPECT_GT(changedPixels(image, QRectF(slot + QPointF(60, 40), QSizeF(192, 117)), background), 200);
    if (!c.insertHint) {
        // The dashed outline runs along the slot's top edge, broken by its gaps.
        int inked = 0;
        for (int x = 40; x < 290; ++x)
            inked += distance(pixelAt(image, slot + QPointF(x, 0.75)), background) > 20;
        EXPECT_GT(inked, 250 / 2 - 40);
        EXPECT_LT(inked, 250 - 20);
    }
}

INSTANTIATE_TEST_SUITE_P(Slots, CardPictureRender,
                         ::testing::Values(SlotCase{"empty-slot-light", false, false},
                                           SlotCase{"empty-slot-dark", true, false},
                                           SlotCase{"insert-hint-light", false, true},
                                           SlotCase{"insert-hint-dark", true, true}),
                         [](const auto& p) {
                             std::string name = p.param.name;
                             for (char& ch : name) {
                                 if (ch == '-') ch = '_';
                             }
                             return name;
                         });

// A card face rendered with the actions shown, the way a pointer over it shows them.
QImage renderFace(const QString& name, const monitor::CardFace& face, ArtLookup art = {}, bool back = false,
                  bool dark = false) {
    const test::ThemePalette theme(dark);
    CardWindow window;
    window.set("reduceMotion", true);
    window.set("canSavePDF", true);
    window.set("actionsAlwaysVisible", true);
    window.set("showsBack", back);
    window.showFace(face, std::move(art));
    EXPECT_TRUE(window.waitUntilSettled());
    return window.render(name);
}

TEST(CardPictureRender, FrontWithGuilloche) {
    const QImage image = renderFace("front-guilloche", test::sampleFace());
    // Gradient from navy at the top left to steel blue at the bottom right (over the guilloche's faint
    // lines).
    EXPECT_LT(distance(pixelAt(image, slot + QPointF(4, 40)), palette::navyInk), 40);
    EXPECT_LT(distance(pixelAt(image, slot + QPointF(300, 120)), palette::steelBlue), 60);
    // Chip in gold at the top left of the content, portrait at the top right.
    EXPECT_LT(distance(pixelAt(image, slot + QPointF(18 + 4, 18 + 4)), palette::chipGold), 60);
    EXPECT_GT(pixelAt(image, slot + QPointF(312 - 18 - 32, 18 + 6)).lightness(), 150);
}

TEST(CardPictureRender, FrontWithArt) {
    const QImage art = test::sampleArt();
    const QImage image =
        renderFace("front-art", test::sampleFace(), [art](const auto&, const auto&) { return art; });
    // The art's sky shows through where the guilloche front is navy.
    EXPECT_GT(distance(pixelAt(image, slot + QPointF(150, 12)), palette::navyInk), 120);
}

TEST(CardPictureRender, FrontWithMunicipalityArt) {
    const QImage image = renderFace("front-art-zvezdara", test::sampleFace(), municipalityArt());
    EXPECT_GT(distance(pixelAt(image, slot + QPointF(150, 12)), palette::navyInk), 40);
}

TEST(CardPictureRender, FrontWithoutHolderOrPhoto) {
    const QImage image = renderFace("front-no-holder", test::sampleFace(test::withoutHolder(false)));
    // No portrait, no buttons: the right top is the card's own blue.
    EXPECT_LT(pixelAt(image, slot + QPointF(312 - 18 - 32, 18 + 6)).lightness(), 120);
}

TEST(CardPictureRender, VeryLongName) {
    renderFace(
        "front-long-name",
        test::sampleFace(test::named("ALEKSANDRA-KONSTANTINA MILOSAVLJEVIĆ-KARAĐORĐEVIĆ PETROVIĆ-NJEGOŠ")));
}

TEST(CardPictureRender, Back) {
    const QImage image = renderFace("back", test::sampleFace(), {}, true);
    // The back has no chip where the front has it.
    EXPECT_GT(distance(pixelAt(image, slot + QPointF(18 + 4, 18 + 4)), palette::chipGold), 60);
}

TEST(CardPictureRender, LongBackValue) {
    renderFace("back-long-value",
               test::sampleFace(test::withLongValue(
                   "BULEVAR OSLOBOĐENJA RATNIH VOJNIH INVALIDA I BORACA NARODNOOSLOBODILAČKOG "
                   "RATA 127A, DRUGI ULAZ IZ DVORIŠTA, PORED STARE POŠTE")),
               {}, true);
}

TEST(CardPictureRender, DarkTheme) {
    const QImage image = renderFace("front-dark", test::sampleFace(), {}, false, true);
    EXPECT_LT(pixelAt(image, {4, 4}).lightness(), 128);
}

struct AngleCase {
    const char* name;
    double angle;
    bool backShown;
};

class CardPictureFlipRender : public ::testing::TestWithParam<AngleCase> {};

TEST_P(CardPictureFlipRender, MidTurn) {
    const auto& c = GetParam();
    CardWindow window;
    window.set("reduceMotion", true);
    window.showFace(test::sampleFace());
    ASSERT_TRUE(window.waitUntilSettled());
    auto* turn = window.find<SpringValue>("turn");
    ASSERT_NE(turn, nullptr);
    turn->jumpTo(c.angle);
    const QImage image = window.render(QString::fromLatin1(c.name));
    const QColor background = pixelAt(image, {4, 4});
    // Turned, the card is narrower than its slot: its far corners show the window behind.
    EXPECT_LT(distance(pixelAt(image, slot + QPointF(4, 98)), background), 10);
    EXPECT_LT(distance(pixelAt(image, slot + QPointF(308, 98)), background), 10);
    // The near edge stands taller than the far one.
    const double nearX = c.angle < 90 ? 80 : 232;
    const double farX = c.angle < 90 ? 232 : 80;
    EXPECT_GT(distance(pixelAt(image, slot + QPointF(nearX, 2)), background), 30);
    EXPECT_LT(distance(pixelAt(image, slot + QPointF(farX, 2)), background), 10);
    // The chip is on the front only.
    int gold = 0;
    for (int x = 0; x < 312; x += 2) {
        for (int y = 0; y < 60; y += 2)
            gold += distance(pixelAt(image, slot + QPointF(x, y)), palette::chipGold) < 40;
    }
    EXPECT_EQ(gold > 20, !c.backShown);
}

INSTANTIATE_TEST_SUITE_P(Angles, CardPictureFlipRender,
                         ::testing::Values(AngleCase{"flip-60", 60, false}, AngleCase{"flip-120", 120, true}),
                         [](const auto& p) { return std::string(p.param.name).replace(4, 1, "_"); });

}  // namespace
}  // namespace lumid::ui::views
