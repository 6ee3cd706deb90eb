// The card picture under the pointer and under accessibility tools: turning on a click, from its
// button and from the accessibility press action; side-dependent tooltips, labels and buttons; a new
// holder back on the front; reduce motion; a face without holder data staying put; the photo as the
// card's read decoded it.
#include <gtest/gtest.h>

#include <any>
#include <vector>

#include <QAccessible>
#include <QQmlContext>
#include <QQmlProperty>
#include <QSignalSpy>
#include <QTest>

#include "ViewsTestSupport.hpp"
#include "lumid/ui/views/Spring.hpp"

namespace lumid::ui::views {
namespace {

using test::CardWindow;

QString accessibleName(QObject* item) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(item);
    // The placeholder turns an item without an accessible interface into a readable mismatch
    // instead of a null dereference.
    return accessible ? accessible->text(QAccessible::Name) : QStringLiteral("<not accessible>");
}

QString toolTipOf(QObject* item) {
    // ToolTip is an attached property, so its name can only be resolved in the item's own QML
    // context, where the type is imported.
    return QQmlProperty(item, QStringLiteral("ToolTip.text"), qmlContext(item)).read().toString();
}

class CardPictureBehaviour : public ::testing::Test {
protected:
    // A card with holder data, motion as asked.
    QQuickItem& showCard(bool reduceMotion, test::FaceOptions face = {}) {
        // Set before the face is shown, since it decides whether the card slides in.
        window_.set("reduceMotion", reduceMotion);
        window_.set("canSavePDF", true);
        window_.showFace(test::sampleFace(face));
        // Waits out the arrival, so that points mapped from the card afterwards are where it
        // stays.
        EXPECT_TRUE(window_.waitUntilSettled());
        QQuickItem* card = window_.content();
        EXPECT_NE(card, nullptr);
        return *card;
    }
    bool flipped(const QQuickItem& card) const { return card.property("flipped").toBool(); }
    double angle(const QQuickItem& card) const { return card.property("angle").toDouble(); }
    // A point on the card away from its buttons and, on the back, from the selectable values.
    QPoint cardPoint() const { return window_.content()->mapToScene(QPointF(24, 186)).toPoint(); }
    // Shows the buttons by pointing at the card and returns the flip button.
    QQuickItem* flipButton() {
        // The buttons are hidden until the card is pointed at, so tests call this even when they
        // only need the buttons visible.
        window_.hover(cardPoint());
        auto* button = window_.find<QQuickItem>("flipButton");
        // Waits for the fade to finish, but a button that is merely visible when the wait runs out
        // is accepted too, since it can already be clicked.
        EXPECT_TRUE(
            test::waitFor([button] { return button && button->isVisible() && button->opacity() > 0.99; }) ||
            (button && button->isVisible()));
        return button;
    }

    CardWindow window_;
};

TEST_F(CardPictureBehaviour, ClickTurnsTheCardFrameByFrameAndBack) {
    QQuickItem& card = showCard(false);
    auto* turn = window_.find<SpringValue>("turn");
    ASSERT_NE(turn, nullptr);
    std::vector<double> angles;
    // Records the values the spring passes through, as the end state alone would look the same for
    // a jump.
    QObject::connect(turn, &SpringValue::valueChanged, [&] { angles.push_back(turn->value()); });

    window_.click(cardPoint());
    // The side changes with the click itself; the angle only follows, which is why it is checked
    // after the spring has stopped.
    EXPECT_TRUE(flipped(card));
    ASSERT_TRUE(test::waitFor([&] { return !turn->running(); }));
    EXPECT_DOUBLE_EQ(angle(card), 180);
    // Angles within 5 degrees of either end are left out, so a jump from 0 to 180 counts zero and
    // fails.
    const auto between =
        std::count_if(angles.begin(), angles.end(), [](double a) { return a > 5 && a < 175; });
    EXPECT_GE(between, 2) << "the turn was not drawn at intermediate angles";

    window_.click(cardPoint());
    EXPECT_FALSE(flipped(card));
    ASSERT_TRUE(test::waitFor([&] { return !turn->running(); }));
    EXPECT_DOUBLE_EQ(angle(card), 0);
}

TEST_F(CardPictureBehaviour, FlipButtonTurnsTheCardLikeAClick) {
    // With motion reduced the angle is final right after the click, so no waiting is needed below.
    QQuickItem& card = showCard(true);
    QQuickItem* button = flipButton();
    ASSERT_NE(button, nullptr);
    window_.click(window_.centreOf(*button));
    EXPECT_TRUE(flipped(card));
    EXPECT_DOUBLE_EQ(angle(card), 180);
    // The position is worked out afresh because the buttons sit at the top left on the front and
    // at the bottom right on the back; the first point would miss the button now.
    window_.click(window_.centreOf(*button));
    EXPECT_FALSE(flipped(card));
}

TEST_F(CardPictureBehaviour, AccessibilityPressActionTurnsTheCard) {
    QQuickItem& card = showCard(true);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&card);
    ASSERT_NE(accessible, nullptr);
    // The role tells assistive tools that the card can be pressed; a face without holder data must
    // not have it.
    EXPECT_EQ(accessible->role(), QAccessible::Button);
    EXPECT_EQ(accessible->text(QAccessible::Description), "Okreni karticu");
    ASSERT_NE(accessible->actionInterface(), nullptr);
    EXPECT_TRUE(
        accessible->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    // Goes through the accessible interface alone, with no pointer involved, as a screen reader
    // would.
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(flipped(card));
}

struct SideCase {
    const char* name;
    bool back;
    const char* cardToolTip;
    const char* cardLabel;
    const char* flipToolTip;
    const char* flipLabel;
    bool pdfShown;
};

// Reuses the fixture's helpers, so only the parameter interface is added to it.
class CardPictureSides : public CardPictureBehaviour, public ::testing::WithParamInterface<SideCase> {};

TEST_P(CardPictureSides, TextsAndButtonsFollowTheSide) {
    const auto& c = GetParam();
    QQuickItem& card = showCard(true, test::named("JELENA PETROVIĆ"));
    // A card starts on its front, so only the back needs a click to get there.
    if (c.back) window_.click(cardPoint());
    ASSERT_EQ(flipped(card), c.back);

    EXPECT_EQ(toolTipOf(window_.find<QObject>("cardArea")), c.cardToolTip);
    EXPECT_EQ(accessibleName(&card), c.cardLabel);
    // Has to come before the PDF button is examined: isVisible() is false for an item whose parent
    // is hidden, so without pointing at the card the button would count as hidden on both sides.
    QQuickItem* button = flipButton();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(toolTipOf(button), c.flipToolTip);
    EXPECT_EQ(accessibleName(button), c.flipLabel);

    auto* pdf = window_.find<QQuickItem>("pdfButton");
    ASSERT_NE(pdf, nullptr);
    EXPECT_EQ(pdf->isVisible(), c.pdfShown);
    auto* actions = window_.find<QQuickItem>("actions");
    // The top left corner of the button group in the card's own coordinates. On the back its size
    // is added to reach the right and bottom edges, each of which must lie 10 short of the card's.
    const QPointF corner = actions->mapToItem(&card, QPointF(0, 0));
    if (c.back) {
        // Bottom right, inset 10.
        EXPECT_DOUBLE_EQ(corner.x() + actions->width(), card.width() - 10);
        EXPECT_DOUBLE_EQ(corner.y() + actions->height(), card.height() - 10);
    } else {
        EXPECT_EQ(corner, QPointF(62, 18));
        EXPECT_EQ(toolTipOf(pdf), "Sačuvaj skeniranu ličnu kartu (PDF)");
        EXPECT_EQ(accessibleName(pdf), "Sačuvaj skeniranu ličnu kartu kao PDF");
    }
}

// The generator turns the row names into parts of the test names, so they have to be unique and
// contain no spaces.
INSTANTIATE_TEST_SUITE_P(
    Sides, CardPictureSides,
    ::testing::Values(SideCase{"Front", false, "Klikni da okreneš karticu", "Lična karta: JELENA PETROVIĆ",
                               "Okreni karticu", "Okreni karticu", true},
                      SideCase{"Back", true, "Klikni za prednju stranu", "Poleđina lične karte",
                               "Prednja strana", "Prednja strana kartice", false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(CardPictureBehaviour, PdfButtonRunsTheSaveAction) {
    showCard(true);
    // The string form looks the signal up by name at run time, so no C++ declaration of it is
    // needed.
    QSignalSpy saves(&window_.visual(), SIGNAL(savePDF()));
    window_.hover(cardPoint());
    auto* pdf = window_.find<QQuickItem>("pdfButton");
    ASSERT_TRUE(test::waitFor([pdf] { return pdf && pdf->isVisible(); }));
    window_.click(window_.centreOf(*pdf));
    EXPECT_EQ(saves.count(), 1);
    // The button has to keep the click to itself; if it also reached the card underneath, saving
    // would turn the card.
    EXPECT_FALSE(flipped(*window_.content()));
}

TEST_F(CardPictureBehaviour, PdfButtonOnlyWithASaveAction) {
    showCard(true);
    // Changed while the card is already showing, so the button has to follow the setting and not
    // just read it once.
    window_.set("canSavePDF", false);
    // Called for its pointing, not its result: with the other buttons visible, a hidden PDF button
    // can only be due to the setting.
    flipButton();
    EXPECT_FALSE(window_.find<QQuickItem>("pdfButton")->isVisible());
}

TEST_F(CardPictureBehaviour, ButtonsShowWhilePointedAt) {
    showCard(true);
    auto* actions = window_.find<QQuickItem>("actions");
    ASSERT_NE(actions, nullptr);
    EXPECT_FALSE(actions->isVisible());
    window_.hover(cardPoint());
    EXPECT_TRUE(window_.content()->property("hovering").toBool());
    EXPECT_EQ(window_.view().cursor().shape(), Qt::PointingHandCursor);
    // The buttons fade, so their full opacity, and their disappearance further down, have to be
    // waited for; hovering and the cursor change at once.
    EXPECT_TRUE(test::waitFor([actions] { return actions->opacity() == 1; }));
    // A point in the window's corner, outside the card.
    window_.hover(QPoint(2, 2));
    EXPECT_FALSE(window_.content()->property("hovering").toBool());
    EXPECT_EQ(window_.view().cursor().shape(), Qt::ArrowCursor);
    EXPECT_TRUE(test::waitFor([actions] { return !actions->isVisible(); }));
}

TEST_F(CardPictureBehaviour, NewHolderStartsOnTheFront) {
    QQuickItem& card = showCard(false);
    window_.click(cardPoint());
    // The first turn must be complete, so that an angle of 0 after the new face can only come from
    // a reset.
    ASSERT_TRUE(test::waitFor([&] { return angle(card) == 180; }));
    window_.showFace(test::sampleFace(test::named("MARKO MARKOVIĆ")));
    // The same item shows the next holder, so nothing is reset by construction; the card has to go
    // back to its front itself, or the new holder would appear on the back.
    EXPECT_EQ(window_.content(), &card);
    EXPECT_FALSE(flipped(card));
    // At once, not turning back.
    EXPECT_DOUBLE_EQ(angle(card), 0);
    EXPECT_FALSE(card.property("moving").toBool());
    EXPECT_EQ(accessibleName(&card), "Lična karta: MARKO MARKOVIĆ");
}

TEST_F(CardPictureBehaviour, ShowsBackFirstWhenAsked) {
    // Set before the card is shown, because it decides on which side a new card starts.
    window_.set("showsBack", true);
    QQuickItem& card = showCard(false);
    EXPECT_TRUE(flipped(card));
    EXPECT_DOUBLE_EQ(angle(card), 180);
}

TEST_F(CardPictureBehaviour, FaceWithoutHolderDoesNotTurn) {
    // Forces the buttons on, so that finding them hidden below is due to the missing holder data
    // and not to the pointer being elsewhere.
    window_.set("actionsAlwaysVisible", true);
    QQuickItem& card = showCard(true, test::withoutHolder());
    window_.click(cardPoint());
    EXPECT_FALSE(flipped(card));
    EXPECT_DOUBLE_EQ(angle(card), 0);
    EXPECT_FALSE(window_.find<QQuickItem>("actions")->isVisible());
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&card);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), "Lična karta: JELENA PETROVIĆ");
    EXPECT_NE(accessible->role(), QAccessible::Button);
    // The face may have no actions at all, which is fine; if it has any, pressing must leave the
    // card as it is.
    if (accessible->actionInterface())
        accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_FALSE(flipped(card));
}

TEST_F(CardPictureBehaviour, KeyboardReachesTheCardAndItsButtons) {
    QQuickItem& card = showCard(true);
    window_.view().requestActivate();
    // Key events and active focus depend on the window being active, so without this wait the
    // first Tab could be lost.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window_.view()));
    QTest::keyClick(&window_.view(), Qt::Key_Tab);
    ASSERT_TRUE(card.hasActiveFocus());
    auto* actions = window_.find<QQuickItem>("actions");
    // Focus alone must bring up the buttons, as someone using the keyboard never points at the
    // card.
    EXPECT_TRUE(test::waitFor([actions] { return actions->isVisible(); }));
    QTest::keyClick(&window_.view(), Qt::Key_Space);
    EXPECT_TRUE(flipped(card));
    // Return works like Space. It also brings back the front, which the next step needs: on the
    // back the PDF button is hidden and could not take the focus.
    QTest::keyClick(&window_.view(), Qt::Key_Return);
    EXPECT_FALSE(flipped(card));
    // Tab goes on to the PDF button, which Space presses.
    QSignalSpy saves(&window_.visual(), SIGNAL(savePDF()));
    QTest::keyClick(&window_.view(), Qt::Key_Tab);
    ASSERT_TRUE(window_.find<QQuickItem>("pdfButton")->hasActiveFocus());
    // Focus has moved from the card to one of its buttons; if that hid the group, the focused
    // button would vanish under the user.
    EXPECT_TRUE(actions->isVisible());
    QTest::keyClick(&window_.view(), Qt::Key_Space);
    EXPECT_EQ(saves.count(), 1);
}

TEST_F(CardPictureBehaviour, ReduceMotionTurnsAtOnce) {
    QQuickItem& card = showCard(true);
    window_.click(cardPoint());
    // No wait comes between the click and this line; that is the point of the test.
    EXPECT_DOUBLE_EQ(angle(card), 180);
    EXPECT_FALSE(card.property("moving").toBool());
}

// slides is the expected result for both tests of this suite: the card's arrival and the nudging
// of the insert arrow.
struct ArrivalCase {
    const char* name;
    bool reduceMotion;
    bool slides;
};

class CardPictureArrival : public CardPictureBehaviour, public ::testing::WithParamInterface<ArrivalCase> {};

TEST_P(CardPictureArrival, CardSlidesInOnlyWithMotion) {
    window_.set("reduceMotion", GetParam().reduceMotion);
    // Lets the empty window come to rest first, so that movement seen later belongs to the card.
    ASSERT_TRUE(window_.waitUntilSettled());
    window_.showFace(test::sampleFace());
    QQuickItem* card = window_.content();
    ASSERT_NE(card, nullptr);
    const double restingY = window_.visual().mapToScene(QPointF(0, 0)).y();
    // Long enough for the slide to have started and short enough for it to be still under way; a
    // much longer wait would find the card at rest in both rows.
    QTest::qWait(30);
    // A smaller y is higher up, so the card comes in from above. The margin of 1 keeps rounding
    // from passing as movement. With motion reduced the card must already be in place.
    EXPECT_EQ(card->mapToScene(QPointF(0, 0)).y() < restingY - 1, GetParam().slides);
    ASSERT_TRUE(window_.waitUntilSettled());
    EXPECT_DOUBLE_EQ(card->mapToScene(QPointF(0, 0)).y(), restingY);
}

TEST_P(CardPictureArrival, InsertArrowNudgesOnlyWithMotion) {
    window_.set("reduceMotion", GetParam().reduceMotion);
    window_.set("insertHint", true);
    ASSERT_TRUE(window_.waitUntilSettled());
    QQuickItem* hint = window_.content();
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(accessibleName(hint), "Ubaci ličnu kartu u čitač, čipom napred");
    // A wait that runs out is the expected outcome with motion reduced, so that row takes the full
    // 1500 ms and the result is compared, not asserted.
    const bool moved = test::waitFor([hint] { return hint->property("nudge").toDouble() > 0.2; }, 1500);
    EXPECT_EQ(moved, GetParam().slides);
}

INSTANTIATE_TEST_SUITE_P(Motion, CardPictureArrival,
                         ::testing::Values(ArrivalCase{"MotionOn", false, true},
                                           ArrivalCase{"ReduceMotion", true, false}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(CardPictureBehaviour, MissingInsertPictureShowsTheEmptySlot) {
    window_.set("insertPicture", QUrl(QStringLiteral("qrc:/no/such/picture.png")));
    window_.set("insertHint", true);
    window_.set("emptyMessage", QStringLiteral("Ubaci ličnu kartu"));
    // The fallback is waited for, as the view may learn only later that the picture cannot be
    // loaded.
    EXPECT_TRUE(test::waitFor([this] { return window_.visual().property("shown").toString() == "empty"; }));
    EXPECT_EQ(accessibleName(window_.content()), "Ubaci ličnu kartu");
}

}  // namespace
}  // namespace lumid::ui::views

namespace lumid::ui::views {
namespace {

struct NameCase {
    const char* name;
    const char* holderName;
    bool cut;
};

class CardPictureName : public ::testing::TestWithParam<NameCase> {};

// A name shrinks to 60 % before it is cut: one that is too wide at full size but fits smaller stays whole.
TEST_P(CardPictureName, ShrinksThenIsCut) {
    test::CardWindow window;
    window.set("reduceMotion", true);
    window.showFace(test::sampleFace(test::named(GetParam().holderName)));
    ASSERT_TRUE(window.waitUntilSettled());
    auto* name = window.find<QQuickItem>("holderName");
    ASSERT_NE(name, nullptr);
    // The text property keeps the whole name even when it is drawn shortened, so only truncated
    // tells whether it was cut.
    EXPECT_EQ(name->property("text").toString(), QString::fromUtf8(GetParam().holderName));
    EXPECT_EQ(name->property("truncated").toBool(), GetParam().cut);
}

INSTANTIATE_TEST_SUITE_P(
    Names, CardPictureName,
    ::testing::Values(NameCase{"Short", "JELENA PETROVIĆ", false},
                      NameCase{"TooWideAtFullSize", "MILICA MILOSAVLJEVIĆ-KARAĐORĐEVIĆ", false},
                      NameCase{"TooWideEvenSmall",
                               "ALEKSANDRA-KONSTANTINA MILOSAVLJEVIĆ-KARAĐORĐEVIĆ PETROVIĆ-NJEGOŠ", true}),
    [](const auto& p) { return std::string(p.param.name); });

// The card picture draws the image the card's read decoded; it decodes nothing itself.
TEST(CardFacePhoto, ShowsTheImageDecodedWithTheRead) {
    QImage decoded(30, 40, QImage::Format_RGB32);
    decoded.fill(Qt::darkCyan);
    auto face = test::sampleFace();
    // The three bytes and the image do not belong together, so the picture that appears can only
    // be the decoded one.
    face.photo = monitor::CardPhoto{Bytes{0x01, 0x02, 0x03}, decoded};
    CardFaceModel model(nullptr);
    model.setFace(face);
    EXPECT_TRUE(model.hasPhoto());
    EXPECT_EQ(model.photo(), decoded);
    // QImage shares its pixels between copies, and constBits() does not detach as bits() would, so
    // equal pointers prove that no copy was made.
    EXPECT_EQ(photoImage(face.photo).constBits(), decoded.constBits()) << "shared, not copied";

    // What did not decode with the read shows no portrait.
    face.photo = monitor::CardPhoto{test::samplePhoto(), {}};
    model.setFace(face);
    EXPECT_FALSE(model.hasPhoto());
}

TEST(CardFacePhoto, DecoderGivesAnImageOrNothing) {
    const auto decoded = decodePhotoImage(test::samplePhoto());
    // The pointer form of any_cast gives null for an empty or differently typed value instead of
    // throwing, so the ASSERT can report it.
    const QImage* image = std::any_cast<QImage>(&decoded);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->size(), QSize(300, 384));
    // Undecodable bytes and no bytes at all must both give an empty std::any, not one that holds a
    // null QImage, since has_value() is what tells them apart from a photo.
    EXPECT_FALSE(decodePhotoImage(Bytes{0xFF, 0xD8, 0xFF, 0x00, 0x01}).has_value());
    EXPECT_FALSE(decodePhotoImage(Bytes{}).has_value());
}

}  // namespace
}  // namespace lumid::ui::views
