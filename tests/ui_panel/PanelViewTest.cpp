// The panel's QML over a real panel model and card monitor on hand-steered readers: which blocks each
// state shows, the certificate badges, the portal buttons, keyboard use, the gear menu and the pages,
// and renders of the main states (left as PNG files in renders/ for people to look at).
#include <gtest/gtest.h>

#include <QAccessible>
#include <QDir>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>

#include "PanelFixture.hpp"
#include "ServerTestSupport.hpp"
#include "ViewsTestSupport.hpp"
#include "lumid/monitor/AppSettings.hpp"
#include "lumid/ui/views/CardFaceModel.hpp"
#include "lumid/ui/views/PinModel.hpp"
#include "lumid/ui/views/Views.hpp"

// Readable texts in assertion messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

// Qt's types live in the global namespace, so this overload must too: GoogleTest finds PrintTo by
// argument-dependent lookup. It prints the texts in braces, so a failed comparison of tab order or
// menu texts can be read at once.
inline void PrintTo(const QStringList& texts, std::ostream* out) {
    *out << '{' << texts.join(", ").toStdString() << '}';
}

namespace lumid::ui::panel {
namespace {

using namespace std::chrono;
using test::PanelTest;
using test::Scene;
using views::test::ThemePalette;
using views::test::waitFor;

// The window that showView() compiles from memory. Its height is bound to the panel's implicit
// height, so it grows and shrinks with the content, which the Renders test measures. `pinModel`
// starts as null and is filled in after creation. The help and PIN pages are plain Items of height
// 200, which the tests find by object name.
constexpr auto windowQml = R"(
import QtQuick
import Lumid.Panel
import Lumid.Views

Rectangle {
    id: window
    property alias panel: panel
    property PinModel pinModel: null
    width: 336
    height: panel.implicitHeight
    color: system.window
    SystemPalette { id: system }
    // A desktop theme hands the controls the application's palette; the offscreen platform does not.
    palette.alternateBase: system.alternateBase
    palette.base: system.base
    palette.button: system.button
    palette.buttonText: system.buttonText
    palette.dark: system.dark
    palette.highlight: system.highlight
    palette.highlightedText: system.highlightedText
    palette.light: system.light
    palette.mid: system.mid
    palette.midlight: system.midlight
    palette.shadow: system.shadow
    palette.text: system.text
    palette.window: system.window
    palette.windowText: system.windowText
    palette.disabled.text: Qt.rgba(system.text.r, system.text.g, system.text.b, 0.4)
    palette.disabled.windowText: Qt.rgba(system.windowText.r, system.windowText.g, system.windowText.b, 0.4)
    palette.disabled.buttonText: Qt.rgba(system.buttonText.r, system.buttonText.g, system.buttonText.b, 0.4)
    Panel {
        id: panel
        objectName: "panel"
        focus: true
        selfTestRow: SelfTestRow {
            objectName: "selfTestRow"
            model: window.pinModel
            onChangePIN: panel.model.showPage("changePIN")
            onOpenHelp: panel.model.showPage("help")
        }
        helpPage: Item { objectName: "helpPage"; implicitHeight: 200 }
        changePINPage: Item { objectName: "changePINPage"; implicitHeight: 200 }
    }
}
)";

// Puts the QML panel in a real window on top of the base fixture's monitor and readers. A test
// calls one of the showPanel() overloads first: find(), click(), press() and render() use `view_`
// and `panel_item_`, which stay null until showView() has run.
class PanelViewTest : public PanelTest {
protected:
    // Set in the constructor, so that the decoder is in place before a test body calls
    // showPanel().
    PanelViewTest() { decodeImage_ = views::decodePhotoImage; }

    // Steers the readers into `scene` and shows the panel for it, the card face built as the app does.
    QQuickItem& showPanel(Scene scene) { return showView(show(scene)); }

    // Shows the panel for the card `profile`, read and offered to browsers.
    QQuickItem& showPanel(const sim::CardProfile& profile) {
        // The token name is set before the card goes in, so the token polls run below find it and
        // the card counts as offered to browsers. The scene starts with an empty reader, into
        // which the card is then inserted.
        tokens_->set({monitor::tokenPrefix() + ":A1"});
        auto& model = show(Scene::emptyReader);
        // The cast gives null when the reader is missing or is not hand-steered.
        const auto reader =
            std::dynamic_pointer_cast<monitor::test::ManualSlot>(readers_->slotNamed("Reader A"));
        // GoogleTest's ASSERT macros return without a value, so they cannot be used in a function
        // that returns a reference. qFatal ends the whole run instead.
        if (!reader) qFatal("the empty reader is not there");
        insertAndRead(*reader, profile);
        // The order counts: the fixture's clock is moved on by 1.5 seconds first, then the polls
        // run at the new time, and only then is the view built from what the monitor knows.
        clock_->advance(std::chrono::milliseconds{1500});
        runTokenPolls();
        monitor::test::settle();
        return showView(model);
    }

    // Builds the card face from the monitor's present certificates, photo and holder, then the
    // window around it. The face is filled once here, so the monitor must already have reached the
    // wanted state; a later change of card would need setFace() again.
    QQuickItem& showView(PanelModel& model) {
        face_.setFace(
            monitor::CardFace::from(monitor_->certificates(), monitor_->photo(), monitor_->holder()));
        // QML's garbage collector may take over objects without a parent that are handed to it.
        // The face, the panel model and the PIN model belong to C++, so each is marked as such
        // before QML sees it; otherwise one could be deleted twice.
        QQmlEngine::setObjectOwnership(&face_, QQmlEngine::CppOwnership);
        QQmlEngine::setObjectOwnership(&model, QQmlEngine::CppOwnership);
        view_ = std::make_unique<QQuickView>();
        // Runs before setData(), which compiles the QML that imports the views.
        views::installViews(*view_->engine());
        QQmlComponent component(view_->engine());
        // The QML comes from the string. The URL only names it, for resolving relative paths and
        // in error messages.
        component.setData(windowQml, QUrl(QStringLiteral("qrc:/lumid-tests/PanelWindow.qml")));
        pins_ = std::make_unique<views::PinModel>(*monitor_, nullptr);
        QQmlEngine::setObjectOwnership(pins_.get(), QQmlEngine::CppOwnership);
        // create() returns null when the QML has errors, and the cast does so when the root is not
        // an item. Both end in qFatal with the component's error text, as nothing after this could
        // work without a root.
        auto* root = qobject_cast<QQuickItem*>(component.create());
        if (!root) qFatal("%s", qPrintable(component.errorString()));
        view_->setContent(component.url(), &component, root);
        // The view takes its size from the root item, not the other way round. With
        // SizeRootObjectToView the window would no longer follow the panel's implicit height.
        view_->setResizeMode(QQuickView::SizeViewToRootObject);
        // The models are handed over once the root exists. The QML handlers that call
        // panel.model.showPage() run only on a signal, so they do not touch the model before it is
        // set.
        root->setProperty("pinModel", QVariant::fromValue(pins_.get()));
        panel_item_ = root->property("panel").value<QQuickItem*>();
        panel_item_->setProperty("model", QVariant::fromValue<QObject*>(&model));
        panel_item_->setProperty("face", QVariant::fromValue(&face_));
        view_->show();
        // Grabbing the window and sending mouse events need a window that is on screen, so a
        // window that never gets exposed ends the run here, not in some later and less clear
        // check.
        if (!QTest::qWaitForWindowExposed(view_.get())) qFatal("the test window is not exposed");
        // Key presses and activeFocusItem() depend on the window being active.
        view_->requestActivate();
        settleView();
        return *panel_item_;
    }

    // Waits until the card picture reports itself settled, then runs the event loop for 50 ms more
    // so that outstanding layout and bindings are done. A timeout is recorded as a failure, but
    // the test goes on.
    void settleView() {
        EXPECT_TRUE(waitFor([this] { return find("cardVisual")->property("settled").toBool(); }));
        QTest::qWait(50);
    }

    // For items that must exist: a missing one is recorded as a failure and null is returned,
    // without ending the test. Use findIfAny() where an item may rightly be absent, and
    // ASSERT_TRUE on the result where a clear stop is wanted.
    QQuickItem* find(const QString& objectName) const {
        auto* item = findIfAny(objectName);
        if (!item) ADD_FAILURE() << "no item " << objectName.toStdString();
        return item;
    }

    // Through the item tree: a Repeater's rows are not the QObject children of what holds them.
    QQuickItem* findIfAny(const QString& objectName) const {
        // Searches breadth first: items are taken from the front and their children added at the
        // back. If two items share an object name, the one nearer to the panel is found; for names
        // repeated in each row, search inside the row instead.
        QList<QQuickItem*> pending{panel_item_};
        while (!pending.isEmpty()) {
            auto* item = pending.takeFirst();
            if (item->objectName() == objectName) return item;
            pending.append(item->childItems());
        }
        return nullptr;
    }

    // Shown: the item and all it sits in are visible.
    bool shown(const QString& objectName) const {
        // isVisible() already takes the parents into account. The height check also catches a
        // block that is visible but collapsed to nothing. As find() records a missing item as a
        // failure, EXPECT_FALSE(shown(...)) means "there, but not shown" and does not pass for a
        // misspelt name.
        const auto* item = find(objectName);
        return item && item->isVisible() && item->height() > 0;
    }

    // Gives window coordinates, which QTest's mouse functions expect. An item of 100 by 31 at (10,
    // 20) has its centre at (60, 35.5), which toPoint() rounds to (60, 36).
    QPoint centreOf(const QQuickItem& item) const {
        return item.mapToScene(QPointF(item.width() / 2, item.height() / 2)).toPoint();
    }

    // The click goes to a point in the window, not to the item itself: whatever lies on top there
    // receives it. SaveFromTheCardPicture relies on this to click through a button that is not
    // shown.
    void click(const QQuickItem& item) { QTest::mouseClick(view_.get(), Qt::LeftButton, {}, centreOf(item)); }

    // The key goes to the window and from there to the item with the focus, so its effect depends
    // on what was clicked or tabbed to before.
    void press(Qt::Key key) { QTest::keyClick(view_.get(), key); }

    // Grabs the window as it is now, so callers let it settle first. The name "panel-ready-light"
    // ends up as panel-ready-light.png in the render directory, a path fixed at build time.
    QImage render(const QString& name) {
        const QImage image = view_->grabWindow();
        // QImage::save() does not create missing directories.
        QDir().mkpath(QStringLiteral(LUMID_PANEL_RENDER_DIR));
        image.save(QStringLiteral(LUMID_PANEL_RENDER_DIR "/%1.png").arg(name));
        return image;
    }

    // The popup items (menus, tooltips) sit in the window's overlay, outside the panel.
    QList<QQuickItem*> windowItems() const {
        // Starts at the window's content item instead of the panel, and returns hidden items too,
        // so callers check visibility themselves.
        QList<QQuickItem*> items;
        QList<QQuickItem*> pending{view_->contentItem()};
        while (!pending.isEmpty()) {
            auto* item = pending.takeFirst();
            items.append(item);
            pending.append(item->childItems());
        }
        return items;
    }

    // The function given here returns a null image whatever it is passed.
    views::CardFaceModel face_{[](const auto&, const auto&) { return QImage(); }};
    // Members are destroyed in reverse order: the view first, then this model, then the face, and
    // the base fixture with the monitor last. Keep this declaration between the two, as the model
    // refers to the monitor and the QML refers to the model.
    std::unique_ptr<views::PinModel> pins_;
    std::unique_ptr<QQuickView> view_;  // before the models and the monitor go
    // Not owned: it is part of the item tree under `view_` and must not be used once the view is
    // gone or replaced.
    QQuickItem* panel_item_ = nullptr;
};

// The colour a role is drawn in on the light default palette.
QColor roleColour(const QString& role) {
    // A role other than these three, such as "secondary", gets the window's text colour at 62 %
    // opacity. A misspelt role falls through to that as well and shows up as a colour mismatch.
    // Tests compare the result exactly, alpha included.
    if (role == "red") return QColor("#d93025");
    if (role == "orange") return QColor("#c45c00");
    if (role == "green") return QColor("#1f8a3e");
    QColor text = QGuiApplication::palette().color(QPalette::WindowText);
    text.setAlphaF(0.62);
    return text;
}

// One state of the panel and what it must show. Portals and certificates are separate flags
// because a card that is read but not offered to browsers lists its certificates without the
// portal buttons.
struct BlocksCase {
    std::string name;
    Scene scene;
    QString title;
    QString symbol;
    QString colourRole;
    QString slot;  // what the card picture shows: "card", "hint" or "empty"
    bool detail;
    bool portals;  // also the self-test row
    bool certificates;
};

// Without this, GoogleTest would print the struct as raw bytes. It must stay in the namespace of
// the struct to be found; the same holds for the other case types below.
void PrintTo(const BlocksCase& test, std::ostream* out) {
    *out << test.name;
}

// PanelTest already brings in GoogleTest's Test class, so the parameter comes through
// WithParamInterface; TestWithParam would add a second Test base.
class BlocksShown : public PanelViewTest, public ::testing::WithParamInterface<BlocksCase> {};

// Runs once for each case below. The checks are EXPECTs, so one run reports every block that
// differs and not just the first.
TEST_P(BlocksShown, ForEachState) {
    const auto& test = GetParam();
    showPanel(test.scene);
    EXPECT_EQ(find("cardVisual")->property("shown").toString(), test.slot);
    EXPECT_EQ(find("statusTitle")->property("text").toString(), test.title);
    // A title that is too long for the 336 wide panel would be cut off, yet its text property
    // would still hold the full string and pass the check above.
    EXPECT_FALSE(find("statusTitle")->property("truncated").toBool());
    const auto* symbol = find("statusSymbol");
    EXPECT_EQ(symbol->property("name").toString(), test.symbol);
    EXPECT_EQ(symbol->property("color").value<QColor>(), roleColour(test.colourRole));
    EXPECT_EQ(shown("statusDetail"), test.detail);
    EXPECT_EQ(shown("portalBlock"), test.portals);
    // The self-test row has no flag of its own: it must come and go together with the portal
    // buttons.
    EXPECT_EQ(shown("selfTestSlot"), test.portals);
    EXPECT_EQ(shown("certificateList"), test.certificates);
    EXPECT_FALSE(shown("updateBanner")) << "no newer version offered";
    EXPECT_FALSE(shown("smartBoxHint")) << "the signing service is not unavailable";
    EXPECT_TRUE(shown("bottomBar"));
}

// The last argument turns the case name into the end of the test name, as in
// States/BlocksShown.ForEachState/NoReader. Names must be unique within the suite and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    States, BlocksShown,
    ::testing::Values(BlocksCase{"NoReader", Scene::noReader, "Uključi čitač kartica", "cable.connector",
                                 "secondary", "empty", true, false, false},
                      BlocksCase{"NoCardInsertHint", Scene::emptyReader, "Ubaci ličnu kartu", "creditcard",
                                 "secondary", "hint", true, false, false},
                      BlocksCase{"Reading", Scene::reading, "Čitam karticu…", "hourglass", "secondary",
                                 "empty", true, false, false},
                      BlocksCase{"Unsupported", Scene::unsupportedCard, "Kartica nije podržana",
                                 "exclamationmark.triangle", "orange", "empty", true, false, false},
                      BlocksCase{"ReadyWithoutToken", Scene::readyNoTokenRegistered,
                                 "Sistem još ne nudi karticu browserima", "exclamationmark.circle.fill",
                                 "orange", "card", true, false, true},
                      BlocksCase{"ReadyWithToken", Scene::readyWithToken, "Kartica je spremna",
                                 "checkmark.circle.fill", "green", "card", false, true, true},
                      BlocksCase{"Error", Scene::muteCard, "Problem sa karticom", "exclamationmark.triangle",
                                 "orange", "empty", true, false, false},
                      BlocksCase{"NoAccess", Scene::noAccess, "Nema pristupa čitaču", "lock.slash", "red",
                                 "empty", true, false, false}),
    [](const auto& test) { return test.param.name; });

// `title` does double duty: it is the expected status title and, where no card is pictured, also
// the message in the empty slot.
struct PictureCase {
    std::string name;
    Scene scene;
    QString title;
    bool card;  // the card with its save button; else the empty slot
};

void PrintTo(const PictureCase& test, std::ostream* out) {
    *out << test.name;
}

class CardPicture : public PanelViewTest, public ::testing::WithParamInterface<PictureCase> {};

// The monitor keeps the holder of an earlier read through a problem; only a read card is pictured.
TEST_P(CardPicture, ShowsTheCardOnlyWhenItIsRead) {
    const auto& test = GetParam();
    showPanel(test.scene);
    EXPECT_EQ(find("statusTitle")->property("text").toString(), test.title);
    EXPECT_EQ(find("cardVisual")->property("shown").toString(), test.card ? "card" : "empty");
    // Looked up with findIfAny() because a missing item is the right outcome in half of the
    // checks: without a card these items must not exist at all, not merely be hidden.
    EXPECT_EQ(findIfAny("pdfButton") != nullptr, test.card);
    EXPECT_EQ(findIfAny("holderName") != nullptr, test.card);
    if (!test.card) {
        EXPECT_EQ(find("cardVisual")->property("emptyMessage").toString(), test.title);
    }
}

// The last three cases have a card in the reader that is not read at present, and none of them may
// show a holder or a save button.
INSTANTIATE_TEST_SUITE_P(
    States, CardPicture,
    ::testing::Values(PictureCase{"ReadyWithToken", Scene::readyWithToken, "Kartica je spremna", true},
                      PictureCase{"ReadyWithoutToken", Scene::readyNoTokenRegistered,
                                  "Sistem još ne nudi karticu browserima", true},
                      PictureCase{"MuteAfterRead", Scene::muteAfterRead, "Problem sa karticom", false},
                      PictureCase{"FailedReRead", Scene::failedReRead, "Problem sa karticom", false},
                      PictureCase{"Reading", Scene::reading, "Čitam karticu…", false}),
    [](const auto& test) { return test.param.name; });

// A negative `beforeEnd` puts the present after the certificates' end.
struct BadgeCase {
    std::string name;
    seconds beforeEnd;  // how long before the certificates' end the panel is looked at
    QString text;
    QString colourRole;
};

void PrintTo(const BadgeCase& test, std::ostream* out) {
    *out << test.name;
}

class BadgesShown : public PanelViewTest, public ::testing::WithParamInterface<BadgeCase> {};

TEST_P(BadgesShown, InEveryRow) {
    // Set before showPanel(), so that the panel is built with this time. With `beforeEnd` of -1
    // second, now is one second past the end and the badge must say expired.
    now_ = test::defaultCardEnd - GetParam().beforeEnd;
    showPanel(Scene::readyWithToken);
    const QStringList labels{"Prijava na portale", "Potpisivanje dokumenata"};
    for (int index = 0; index < labels.size(); ++index) {
        SCOPED_TRACE(index);
        // The rows are named certificate0 and certificate1, in the order of `labels`.
        auto* row = find(QStringLiteral("certificate%1").arg(index));
        ASSERT_TRUE(row);
        ASSERT_TRUE(row->isVisible());
        // Both rows use the same object names for label and badge, so the search stays inside the
        // row; from the panel it would keep finding the first row's.
        const auto* label = row->findChild<QQuickItem*>("certificateLabel");
        const auto* badge = row->findChild<QQuickItem*>("certificateBadge");
        ASSERT_TRUE(label && badge);
        EXPECT_EQ(label->property("text").toString(), labels.at(index));
        EXPECT_EQ(badge->property("text").toString(), GetParam().text);
        EXPECT_EQ(badge->property("color").value<QColor>(), roleColour(GetParam().colourRole));
        // Accessibility tools read the row as one element: what it is for, the badge and the name.
        auto* accessible = QAccessible::queryAccessibleInterface(row);
        ASSERT_TRUE(accessible);
        // The expected text comes from the panel model, which shows that the QML passes it on
        // unchanged. The check below ties it to fixed words, so that the two cannot be wrong in
        // the same way.
        EXPECT_EQ(accessible->text(QAccessible::Name),
                  panel_->certificates().at(index).toMap().value("accessibleName").toString());
        EXPECT_TRUE(
            accessible->text(QAccessible::Name).startsWith(labels.at(index) + ", " + GetParam().text));
        // With child elements a screen reader would read label and badge again after the row.
        EXPECT_EQ(accessible->childCount(), 0);
        // The row's tooltip, the certificate's name and end date, is what screen readers describe it with.
        EXPECT_EQ(accessible->text(QAccessible::Description),
                  panel_->certificates().at(index).toMap().value("tooltip").toString());
    }
}

// The end falls on 15 March 2034 local time, so the Expiring case looks at the panel on 13
// February 2034. The date is in the German day.month.year form that the test environment sets up.
// At 30 days the warning is already due, at 365 not yet.
INSTANTIATE_TEST_SUITE_P(Validity, BadgesShown,
                         ::testing::Values(BadgeCase{"Valid", days{365}, "Važeći", "green"},
                                           BadgeCase{"Expiring", days{30}, "Ističe 15.03.2034.", "orange"},
                                           BadgeCase{"Expired", -seconds{1}, "Istekao", "red"}),
                         [](const auto& test) { return test.param.name; });

TEST_F(PanelViewTest, TaxPortalTooltipTellsWhichLoginToPick) {
    showPanel(Scene::readyWithToken);
    // The local signing service takes time to start, so the test waits until it listens before
    // looking at the tax portal's button.
    ASSERT_TRUE(monitor::test::waitUntil(
        [&] { return monitor_->smartBox().kind == smartbox::SmartBoxServer::State::Kind::listening; }));
    auto* tax = find("portal2");
    ASSERT_TRUE(tax);
    EXPECT_EQ(tax->property("text").toString(), "ePorezi");
    const QPoint at = centreOf(*tax);
    // Two moves, one pixel apart, make sure that the pointer really moves over the button; a
    // tooltip appears on hovering, not on a click.
    QTest::mouseMove(view_.get(), at - QPoint(1, 1));
    QTest::mouseMove(view_.get(), at);
    QString tooltip;
    EXPECT_TRUE(waitFor([&] {
        // A popup is not an item itself: what sits in the window is an item whose QObject parent
        // is the popup. Hence the class check and the text are taken from the parent, while
        // visibility is taken from the item.
        for (const auto* item : windowItems()) {
            const auto* popup = item->parent();
            if (item->isVisible() && popup && popup->inherits("QQuickToolTip"))
                tooltip = popup->property("text").toString();
        }
        return !tooltip.isEmpty();
    }));
    EXPECT_EQ(tooltip, "Na ePorezima izaberi „Kvalifikovani sertifikat · SmartBox“.");
    EXPECT_EQ(find("portal1")->property("text").toString(), "eID");
}

// Every port of the signing service is taken before the panel and its monitor start, so that the
// service finds none free. The blockers live in the vector until the test ends; letting them go
// earlier would free the ports again.
TEST_F(PanelViewTest, SigningServiceWarningUnderThePortals) {
    std::vector<std::unique_ptr<smartbox::test::PortBlocker>> otherPrograms;
    for (const auto port : smartBoxPorts_)
        otherPrograms.push_back(std::make_unique<smartbox::test::PortBlocker>(port));
    showPanel(Scene::readyWithToken);
    ASSERT_TRUE(monitor::test::waitUntil(
        [&] { return monitor_->smartBox().kind == smartbox::SmartBoxServer::State::Kind::unavailable; }));
    // The monitor already knows the new state here; the short wait lets the event loop carry it
    // into the QML and lay out the hint.
    QTest::qWait(20);
    ASSERT_TRUE(shown("smartBoxHint"));
    const auto* hint = find("smartBoxHint");
    EXPECT_EQ(hint->property("text").toString(), panel_->smartBoxHint());
    // Only the beginning is fixed here; the full text is compared with the model's above.
    EXPECT_TRUE(hint->property("text").toString().startsWith("Prijava na ePoreze karticom nije dostupna. "));
    EXPECT_EQ(hint->property("color").value<QColor>(), roleColour("orange"));
    // Between the portal row and the self-test row.
    const auto* portals = find("portal0");
    const auto* selfTest = find("selfTestSlot");
    // Positions are compared in window coordinates, as the items have different parents. y grows
    // downwards, so the hint's top must be greater than the portal button's bottom, and its bottom
    // less than the top of the self-test row.
    const qreal hintTop = hint->mapToScene(QPointF(0, 0)).y();
    EXPECT_GT(hintTop, portals->mapToScene(QPointF(0, portals->height())).y());
    EXPECT_LT(hint->mapToScene(QPointF(0, hint->height())).y(), selfTest->mapToScene(QPointF(0, 0)).y());
}

struct ReturnCase {
    std::string name;
    Scene scene;
    bool opens;
};

void PrintTo(const ReturnCase& test, std::ostream* out) {
    *out << test.name;
}

class ReturnKey : public PanelViewTest, public ::testing::WithParamInterface<ReturnCase> {};

// Return is pressed with nothing clicked or tabbed to before, so this checks the panel's own focus
// and key handling, not that of a focused button.
TEST_P(ReturnKey, PressesThePrimaryPortalButton) {
    showPanel(GetParam().scene);
    press(Qt::Key_Return);
    // Stays empty unless the case opens the portal, so the comparison also fails when an address
    // is opened that should not be.
    std::vector<QUrl> expected;
    if (GetParam().opens) expected.emplace_back(QString::fromStdString(monitor::portalLinks().at(0).address));
    EXPECT_EQ(opened_, expected);
    // Ties index 0 to a known portal; with another order of links the check above would compare
    // against the wrong one without notice.
    EXPECT_EQ(monitor::portalLinks().at(0).label, "eUprava");
}

INSTANTIATE_TEST_SUITE_P(Keyboard, ReturnKey,
                         ::testing::Values(ReturnCase{"CardUsable", Scene::readyWithToken, true},
                                           ReturnCase{"CardNotOffered", Scene::readyNoTokenRegistered, false},
                                           ReturnCase{"NoCard", Scene::emptyReader, false}),
                         [](const auto& test) { return test.param.name; });

TEST_F(PanelViewTest, PortalButtonsOpenTheirPortals) {
    showPanel(Scene::readyWithToken);
    // Screen readers say what the primary button does.
    auto* primary = QAccessible::queryAccessibleInterface(find("portal0"));
    ASSERT_TRUE(primary);
    EXPECT_EQ(primary->text(QAccessible::Name), "Otvori eUpravu");
    EXPECT_EQ(primary->role(), QAccessible::Button);
    const auto description = primary->text(QAccessible::Description);
    EXPECT_FALSE(description.isEmpty());
    EXPECT_EQ(description, panel_->portals().at(0).toMap().value("accessibleDescription").toString());
    // Clicked in an order other than the one on screen, 2, 0, 1, so that a button wired to its
    // neighbour's address shows up in the list of opened addresses.
    for (const char* name : {"portal2", "portal0", "portal1"}) click(*find(name));
    std::vector<QUrl> expected;
    for (const int index : {2, 0, 1})
        expected.emplace_back(QString::fromStdString(monitor::portalLinks().at(index).address));
    EXPECT_EQ(opened_, expected);
}

TEST_F(PanelViewTest, TabReachesEveryControl) {
    auto& panel = showPanel(Scene::readyWithToken);
    // The install button is part of the update notice, so without a newer version Tab could not
    // reach it.
    panel.setProperty("availableVersion", "1.5.0");
    QTest::qWait(20);
    QStringList reached;
    // Twenty steps are more than the six controls need, as Tab also stops at other items. Names
    // are kept in the order first reached, so going round a second time changes nothing.
    for (int step = 0; step < 20; ++step) {
        press(Qt::Key_Tab);
        const auto* focused = view_->activeFocusItem();
        ASSERT_TRUE(focused);
        const QString name = focused->objectName();
        if (!name.isEmpty() && !reached.contains(name)) reached.append(name);
    }
    // Only these controls are compared. Others that Tab reaches are left out of the comparison,
    // but appear in the message when it fails.
    const QStringList controls{"installButton", "portal0", "portal1", "portal2", "helpButton", "gearButton"};
    QStringList inOrder;
    for (const auto& name : reached)
        if (controls.contains(name)) inOrder.append(name);
    EXPECT_EQ(inOrder, controls) << reached.join(", ").toStdString();
}

// `signal` holds the text made by Qt's SIGNAL macro, which QSignalSpy takes for signals declared
// in QML.
struct MenuCase {
    std::string name;
    QString item;
    const char* signal;
};

void PrintTo(const MenuCase& test, std::ostream* out) {
    *out << test.name;
}

class GearMenu : public PanelViewTest, public ::testing::WithParamInterface<MenuCase> {};

// Each case opens the menu, checks all its entries, then picks one and makes sure that the panel
// sends that entry's signal and none of the other two.
TEST_P(GearMenu, ItemsAndWhatTheyAsk) {
    auto& panel = showPanel(Scene::noReader);
    auto* gear = find("gearButton");
    ASSERT_TRUE(gear);
    auto* accessible = QAccessible::queryAccessibleInterface(gear);
    ASSERT_TRUE(accessible);
    EXPECT_EQ(accessible->text(QAccessible::Name), "Još opcija");
    click(*gear);
    // A menu is a QObject but not an item, so find(), which walks the item tree, would miss it.
    auto* menu = panel.findChild<QObject*>("gearMenu");
    ASSERT_TRUE(menu);
    // `opened` becomes true only after the opening transition, when the entries have their final
    // places.
    ASSERT_TRUE(waitFor([&] { return menu->property("opened").toBool(); }));

    QStringList texts;
    QList<bool> enabled;
    // The count includes separators, which stand as "—" in the list. itemAt() is called by name
    // because the menu's C++ class is not part of Qt's public API.
    for (int index = 0; index < menu->property("count").toInt(); ++index) {
        QQuickItem* item = nullptr;
        QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, index));
        ASSERT_TRUE(item);
        texts.append(item->inherits("QQuickMenuSeparator") ? "—" : item->property("text").toString());
        enabled.append(item->property("enabled").toBool());
    }
    EXPECT_EQ(texts, (QStringList{"Potpiši PDF…", "—", "Podešavanja…", "Proveri ažuriranja…", "—", "Lumid 1.4.0", "—",
                                  "Zatvori Lumid"}));
    // Positions count the separators: 0 is the PDF entry and 5 the version line, after two
    // separators and two entries in between.
    EXPECT_FALSE(enabled.at(0)) << "this panel has no PDF signing";
    EXPECT_FALSE(enabled.at(5)) << "the version is only text";

    const QSignalSpy spy(&panel, GetParam().signal);
    QList<QSignalSpy*> others;
    // Compared as QByteArray, that is by content; comparing the bare pointers could tell equal
    // signal texts apart. For the Settings case the two spies watch the update check and quitting.
    for (const char* signal :
         {SIGNAL(settingsRequested()), SIGNAL(updateCheckRequested()), SIGNAL(quitRequested())})
        if (QByteArray(signal) != GetParam().signal) others.append(new QSignalSpy(&panel, signal));
    auto* item = menu->findChild<QQuickItem*>(GetParam().item);
    ASSERT_TRUE(item);
    ASSERT_TRUE(waitFor([&] { return item->isVisible() && item->width() > 0; }));
    click(*item);
    EXPECT_EQ(spy.count(), 1);
    for (auto* other : others) {
        EXPECT_EQ(other->count(), 0);
        delete other;
    }
    // The menu may fade out, so its closing is waited for.
    EXPECT_TRUE(waitFor([&] { return !menu->property("visible").toBool(); })) << "the menu closes";
}

INSTANTIATE_TEST_SUITE_P(Items, GearMenu,
                         ::testing::Values(MenuCase{"Settings", "settingsItem", SIGNAL(settingsRequested())},
                                           MenuCase{"UpdateCheck", "updateCheckItem",
                                                    SIGNAL(updateCheckRequested())},
                                           MenuCase{"Quit", "quitItem", SIGNAL(quitRequested())}),
                         [](const auto& test) { return test.param.name; });

TEST_F(PanelViewTest, HelpLinkAndEscape) {
    showPanel(Scene::readyWithToken);
    click(*find("helpButton"));
    // The model changes its page at once, while the item for the page may appear only later; that
    // is why the item is waited for and the page name is not.
    EXPECT_EQ(panel_->page(), "help");
    EXPECT_TRUE(waitFor([&] { return panel_item_->findChild<QQuickItem*>("helpPage") != nullptr; }));
    EXPECT_FALSE(find("mainPage")->isVisible());
    press(Qt::Key_Escape);
    EXPECT_EQ(panel_->page(), "main");
    EXPECT_TRUE(find("mainPage")->isVisible());

    // Escape leaves only the help page: the PIN change page has its own way back.
    panel_->showPage("changePIN");
    EXPECT_TRUE(waitFor([&] { return panel_item_->findChild<QQuickItem*>("changePINPage") != nullptr; }));
    press(Qt::Key_Escape);
    EXPECT_EQ(panel_->page(), "changePIN");
}

// The notice depends on the panel's `availableVersion` property alone: hidden at first, shown once
// it is set, with the version in its text.
TEST_F(PanelViewTest, UpdateNoticeOffersTheNewVersion) {
    auto& panel = showPanel(Scene::noReader);
    EXPECT_FALSE(shown("updateBanner"));
    panel.setProperty("availableVersion", "1.5.0");
    QTest::qWait(20);
    ASSERT_TRUE(shown("updateBanner"));
    EXPECT_EQ(find("updateNotice")->property("text").toString(), "Dostupna je Lumid 1.5.0");
    // The spy is created before the click, as it counts only what is sent during its lifetime.
    const QSignalSpy install(&panel, SIGNAL(installRequested()));
    click(*find("installButton"));
    EXPECT_EQ(install.count(), 1);
}

enum class Input { mouse, keyboard };

// `card` is used only when `scene` is empty; cases with a scene leave it at its default.
struct SaveCase {
    std::string name;
    std::optional<Scene> scene;  // else the card below, read and offered to browsers
    sim::CardProfile card;
    QString picture;  // what the card picture shows: "card" or "hint"
    Input input;
    bool saves;  // the holder is known, so the picture offers the save
};

void PrintTo(const SaveCase& test, std::ostream* out) {
    *out << test.name;
}

// A card whose identity application does not answer: its certificates, no holder.
sim::CardProfile cardWithoutHolder() {
    // The profile keeps its other defaults, so the certificates can still be read and the picture
    // shows a card, but without a holder there is nothing to save.
    sim::CardProfile profile;
    profile.identityAID.reset();
    return profile;
}

class SaveFromTheCardPicture : public PanelViewTest, public ::testing::WithParamInterface<SaveCase> {
protected:
    // Points at the card picture, where its buttons show, and clicks its save button.
    void clickSave() {
        auto* picture = find("cardVisual");
        ASSERT_TRUE(picture);
        QTest::mouseMove(view_.get(), centreOf(*picture) - QPoint(1, 1));
        QTest::mouseMove(view_.get(), centreOf(*picture));
        // Absent when the picture shows the insert hint, present but possibly hidden when it shows
        // a card.
        auto* button = findIfAny("pdfButton");
        if (!button) {
            // No card on the picture, so no button on it.
            click(*picture);
            return;
        }
        // The buttons fade in under the pointer; where one never shows, the card beneath takes the click.
        (void)waitFor([&] { return shownOnTheCard(*button); });
        // Clicked even if the wait ran out: a hidden button must then let the click through, and
        // the test checks that no save is asked for.
        click(*button);
    }

    // Tabs through the panel's controls and presses Space on the save button if Tab reaches it.
    void pressSave() {
        // If Tab never reaches the save button, the loop ends without pressing Space, which is the
        // expected way for the cases without a holder or a card.
        for (int step = 0; step < 20; ++step) {
            press(Qt::Key_Tab);
            const auto* focused = view_->activeFocusItem();
            ASSERT_TRUE(focused);
            // The card's buttons show while it has the focus; Tab goes on to them once they are there.
            if (focused->objectName() == "presentCard") {
                // Going on before the fade is over could make Tab skip buttons that are about to
                // appear.
                EXPECT_TRUE(waitFor([&] { return find("actions")->opacity() == 1.0; }));
            }
            if (focused->objectName() == "pdfButton") {
                press(Qt::Key_Space);
                return;
            }
        }
    }

    // isVisible() says nothing about opacity, so the fading parent is checked as well. Only
    // exactly 1.0 counts, that is, when the fade has finished.
    static bool shownOnTheCard(const QQuickItem& button) {
        return button.isVisible() && button.parentItem()->opacity() == 1.0;
    }
};

TEST_P(SaveFromTheCardPicture, AsksForTheReportOnlyWhenTheHolderIsKnown) {
    const auto& test = GetParam();
    auto& panel = test.scene ? showPanel(*test.scene) : showPanel(test.card);
    EXPECT_EQ(find("cardVisual")->property("shown").toString(), test.picture);
    EXPECT_EQ(panel_->canSave(), test.saves);
    const QSignalSpy saves(&panel, SIGNAL(saveRequested()));
    if (test.input == Input::mouse) {
        // An ASSERT inside a helper only leaves the helper. This wrapper ends the test as well, so
        // that the counts below are not checked after a broken run.
        ASSERT_NO_FATAL_FAILURE(clickSave());
    } else {
        ASSERT_NO_FATAL_FAILURE(pressSave());
    }
    // Exactly one request, so a click handled by both the button and the card beneath would fail
    // too.
    EXPECT_EQ(saves.count(), test.saves ? 1 : 0);
    // Neither the click nor the key may lead away from the main page.
    EXPECT_EQ(panel_->page(), "main");
}

// Being offered to browsers does not matter for saving: the third case has no token and still
// saves. What decides is whether the holder is known.
INSTANTIATE_TEST_SUITE_P(
    Actions, SaveFromTheCardPicture,
    ::testing::Values(
        SaveCase{"ClickWithTheCardReady", Scene::readyWithToken, {}, "card", Input::mouse, true},
        SaveCase{"KeyboardWithTheCardReady", Scene::readyWithToken, {}, "card", Input::keyboard, true},
        SaveCase{"ClickWithTheCardNotOffered", Scene::readyNoTokenRegistered, {}, "card", Input::mouse, true},
        SaveCase{"ClickWithoutHolder", std::nullopt, cardWithoutHolder(), "card", Input::mouse, false},
        SaveCase{"KeyboardWithoutHolder", std::nullopt, cardWithoutHolder(), "card", Input::keyboard, false},
        SaveCase{"ClickWithoutCard", Scene::emptyReader, {}, "hint", Input::mouse, false},
        SaveCase{"KeyboardWithoutCard", Scene::emptyReader, {}, "hint", Input::keyboard, false}),
    [](const auto& test) { return test.param.name; });

// The two flags default to false, so most cases name only the scene and the theme.
struct RenderCase {
    std::string name;
    Scene scene;
    bool dark;
    bool update = false;  // a newer version on offer
    bool menu = false;    // the gear menu open
};

void PrintTo(const RenderCase& test, std::ostream* out) {
    *out << test.name;
}

class Renders : public PanelViewTest, public ::testing::WithParamInterface<RenderCase> {};

TEST_P(Renders, MainStates) {
    // Must come before showPanel(), so that the window is built with this palette, and must be a
    // named local, so that it lasts until the render is done.
    const ThemePalette theme(GetParam().dark);
    auto& panel = showPanel(GetParam().scene);
    if (GetParam().update) panel.setProperty("availableVersion", "1.5.0");
    if (GetParam().menu) {
        click(*find("gearButton"));
        auto* menu = panel.findChild<QObject*>("gearMenu");
        ASSERT_TRUE(waitFor([&] { return menu->property("opened").toBool(); }));
    }
    // Lets the new version or the open menu reach the layout before the window is grabbed.
    QTest::qWait(20);
    const QImage image = render(QStringLiteral("panel-%1").arg(QString::fromStdString(GetParam().name)));
    // The whole page fits: the window grows with its content and nothing is cut off at the bottom.
    EXPECT_EQ(image.width(), 336 * 2);
    // The grabbed image is in device pixels and the test expects two for each QML unit: a panel
    // 412.5 high must give an image 825 high, and the width must be 672.
    EXPECT_EQ(image.height(), qRound(panel_item_->implicitHeight() * 2));
    const auto* bar = find("bottomBar");
    // At least 12 units must remain below the bar: if it ends at 500, the panel must be 512 high
    // or more.
    EXPECT_LE(bar->mapToScene(QPointF(0, bar->height())).y() + 12, panel_item_->implicitHeight());
}

INSTANTIATE_TEST_SUITE_P(
    States, Renders,
    ::testing::Values(RenderCase{"no-reader-light", Scene::noReader, false},
                      RenderCase{"insert-card-light", Scene::emptyReader, false},
                      RenderCase{"reading-light", Scene::reading, false},
                      RenderCase{"ready-light", Scene::readyWithToken, false},
                      RenderCase{"ready-dark", Scene::readyWithToken, true},
                      RenderCase{"ready-without-token-light", Scene::readyNoTokenNotRegistered, false},
                      RenderCase{"error-light", Scene::muteCard, false},
                      RenderCase{"error-dark", Scene::muteCard, true},
                      RenderCase{"error-after-read-light", Scene::muteAfterRead, false},
                      RenderCase{"unsupported-dark", Scene::unsupportedCard, true},
                      RenderCase{"no-reader-dark", Scene::noReader, true},
                      RenderCase{"no-access-light", Scene::noAccess, false},
                      RenderCase{"no-access-dark", Scene::noAccess, true},
                      RenderCase{"update-light", Scene::readyWithToken, false, true},
                      RenderCase{"menu-dark", Scene::readyNoTokenRegistered, true, false, true}),
    [](const auto& test) {
        // GoogleTest does not allow dashes in test names, so "no-reader-light" becomes
        // "noreaderlight" there, while the PNG file keeps its dashes. Names must still differ once
        // the dashes are gone.
        auto name = test.param.name;
        std::erase(name, '-');
        return name;
    });

}  // namespace
}  // namespace lumid::ui::panel
