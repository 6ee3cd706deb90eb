// PDF signing in the panel: the real QML over the card monitor on hand-steered readers with the
// in-process virtual card, the signing controller on Qt's thread pool and the PIN window the app uses.
// The gear menu's item and why it is off, the file dialog, drops, the PIN entered or cancelled, the
// signed copies beside the original, failures, and renders (left as PNG files in renders/).
#include <gtest/gtest.h>

#include <QAccessible>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

#include "PDFTesting.hpp"
#include "PanelFixture.hpp"
#include "TemporaryDirectory.hpp"
#include "ViewsTestSupport.hpp"
#include "lumid/card/SmartCard.hpp"
#include "lumid/monitor/PDFSigning.hpp"
#include "lumid/pades/CardPDFSigning.hpp"
#include "lumid/ui/panel/SigningModel.hpp"
#include "lumid/ui/views/CardFaceModel.hpp"
#include "lumid/ui/views/PinPrompt.hpp"
#include "lumid/ui/views/Views.hpp"

// Lets a failed comparison of texts print them readably; it must be in the global namespace, where
// QString lives, to be found.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace lumid::ui::panel {
namespace {

namespace fs = std::filesystem;
using test::PanelTest;
using test::Scene;
using views::test::ThemePalette;
using views::test::waitFor;

// The window the panel is tested in. Both aliases let the C++ side reach the panel and the PIN
// window through properties of the root item. The two models start as null and are set after
// creation, so the bindings must cope with null for a moment. The height follows the panel's
// implicit height, so a notice that appears makes the window taller.
constexpr auto windowQml = R"(
import QtQuick
import Lumid.Panel
import Lumid.Views

Rectangle {
    id: window
    property alias panel: panel
    property alias pinWindow: pinWindow
    property QtObject signing: null
    property PinPrompt prompt: null
    width: 336
    height: panel.implicitHeight
    color: system.window
    SystemPalette { id: system }
    // A desktop theme hands the controls the application's palette; the offscreen platform does not.
    palette.base: system.base
    palette.button: system.button
    palette.buttonText: system.buttonText
    palette.highlight: system.highlight
    palette.highlightedText: system.highlightedText
    palette.mid: system.mid
    palette.text: system.text
    palette.window: system.window
    palette.windowText: system.windowText
    palette.disabled.windowText: Qt.rgba(system.windowText.r, system.windowText.g, system.windowText.b, 0.4)
    Panel {
        id: panel
        objectName: "panel"
        focus: true
        signing: window.signing
    }
    PinWindow {
        id: pinWindow
        prompt: window.prompt
        message: "Unesi PIN lične karte za potpis dokumenta. Posle 3 pogrešna pokušaja PIN se blokira."
    }
}
)";

// The PIN of the default virtual card.
constexpr auto rightPIN = "1234";

// A card whose signing certificate was valid from 1 February 2015 to 1 February 2020. Nothing else
// in the default profile changes, so the card is still read as usual, and only the check against
// the fixture's now_ tells it apart.
sim::CardProfile expiredSignCertificate() {
    using namespace std::chrono;
    sim::CardProfile profile;
    profile.sign->validity = {sys_days{year{2015} / 2 / 1}, sys_days{year{2020} / 2 / 1}};
    return profile;
}

// Reads in binary, so the bytes are compared unchanged; a file that cannot be opened gives an
// empty string.
std::string contentOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Puts the real chain together: the card monitor of PanelTest, the PIN prompt, the signing
// controller, its model and the QML window. A test first calls a showSigning, which fills the
// pointers below, and then acts as the user would, with drops and clicks. Most helpers use those
// pointers unchecked, so none of them may come before it.
class SigningViewTest : public PanelTest {
protected:
    SigningViewTest() {
        decodeImage_ = views::decodePhotoImage;
        // The certificates go into a subfolder, so that documents(), which lists only regular
        // files, does not count them. showView names the same two files as the CA files of the
        // signing.
        const auto& pki = monitor::test::sharedPKI();
        pki.exportCertificates(documents_.path() / "ca");
        original_ = pades::testing::makeTestPDF(pades::testing::PDFKind::classicTable,
                                                documents_.path() / "Ugovor.pdf");
    }

    // The panel for the card `profile`, read and offered to browsers.
    QQuickItem& showSigning(const sim::CardProfile& profile = {}) {
        // The token is listed before the card is read, but the monitor learns of it in the polls
        // below. They are run by hand after the test clock has been moved on by 1.5 seconds, so no
        // real time has to pass.
        tokens_->set({monitor::tokenPrefix() + ":A1"});
        auto& model = show(Scene::emptyReader);
        const auto reader =
            std::dynamic_pointer_cast<monitor::test::ManualSlot>(readers_->slotNamed("Reader A"));
        // The function returns a reference, and GoogleTest's ASSERT macros work only in functions
        // returning void; so a broken setup ends the program here.
        if (!reader) qFatal("the empty reader is not there");
        // The virtual card is kept so that a test can watch or disturb its exchanges later on.
        card_ = insertAndRead(*reader, profile);
        clock_->advance(std::chrono::milliseconds{1500});
        runTokenPolls();
        monitor::test::settle();
        return showView(model);
    }

    // For scenes that need no card profile; card_ stays null here, so tests that hook the card
    // need the overload above.
    QQuickItem& showSigning(Scene scene) { return showView(show(scene)); }

    // Builds the objects in the order they depend on each other: the prompt gives the signing its
    // way to ask for a PIN, the signing model refers to the signing, and the window gets the
    // finished models last.
    QQuickItem& showView(PanelModel& model) {
        prompt_ = std::make_unique<views::PinPrompt>(nullptr);
        monitor::PDFSigning::Settings settings;
        settings.caFiles = {documents_.path() / "ca" / "root.pem",
                            documents_.path() / "ca" / "intermediate.pem"};
        // Certificates are judged by the test's date, not by the machine's clock, so the result
        // does not change as time passes. The lambda reads now_ at every call, so a later change
        // to it takes effect.
        settings.now = [this] { return now_; };
        // The asker joins the two ends: a PIN the signing asks for goes through the same prompt
        // object that the PIN window is given below.
        signing_ = std::make_unique<monitor::PDFSigning>(*monitor_, prompt_->asker(), std::move(settings));
        // Instead of opening a file manager, a request to reveal a file is only recorded, and the
        // tests read the list.
        signingModel_ = std::make_unique<SigningModel>(
            *signing_, [this](const QString& file) { filesShown_.push_back(file); });

        // Taken from the monitor at this moment, so the card must have been read before; a card
        // inserted later does not change the face.
        face_.setFace(
            monitor::CardFace::from(monitor_->certificates(), monitor_->photo(), monitor_->holder()));
        // The fixture owns these objects. Without this mark the QML engine could take an object
        // without a parent for its own and delete it, and the fixture would then delete it a
        // second time.
        for (QObject* object :
             std::initializer_list<QObject*>{&face_, &model, signingModel_.get(), prompt_.get()})
            QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
        view_ = std::make_unique<QQuickView>();
        views::installViews(*view_->engine());
        QQmlComponent component(view_->engine());
        // The source comes from memory; the URL serves as its name in error messages and as the
        // base for relative addresses.
        component.setData(windowQml, QUrl(QStringLiteral("qrc:/lumid-tests/SigningWindow.qml")));
        // create() gives null if the QML does not compile or an import is not found; the
        // component's error string then says why.
        auto* root = qobject_cast<QQuickItem*>(component.create());
        if (!root) qFatal("%s", qPrintable(component.errorString()));
        view_->setContent(component.url(), &component, root);
        // Together with the root's bound height this makes the window follow the panel, so a
        // render holds the whole panel with its notice.
        view_->setResizeMode(QQuickView::SizeViewToRootObject);
        root->setProperty("signing", QVariant::fromValue<QObject*>(signingModel_.get()));
        root->setProperty("prompt", QVariant::fromValue(prompt_.get()));
        // Both pointers are borrowed from the QML scene and are valid only as long as view_ lives.
        pinWindow_ = root->property("pinWindow").value<QQuickWindow*>();
        panel_item_ = root->property("panel").value<QQuickItem*>();
        panel_item_->setProperty("model", QVariant::fromValue<QObject*>(&model));
        panel_item_->setProperty("face", QVariant::fromValue(&face_));
        view_->show();
        // Clicks and grabs need a window that is on screen.
        if (!QTest::qWaitForWindowExposed(view_.get())) qFatal("the test window is not exposed");
        view_->requestActivate();
        // The card slides in first; clicks are aimed at the positions of items and renders compare
        // by eye, so the movement has to be over.
        EXPECT_TRUE(waitFor([this] { return find("cardVisual")->property("settled").toBool(); }));
        return *panel_item_;
    }

    // Walks the visual tree level by level, so of several items with the same name the one nearest
    // the panel wins. It follows childItems, which also reaches a Repeater's rows that are not
    // QObject children. Contents of popups are not below the panel in that tree; the menu, the
    // dialog and the PIN window are searched with findChild instead.
    QQuickItem* find(const QString& objectName) const {
        QList<QQuickItem*> pending{panel_item_};
        while (!pending.isEmpty()) {
            auto* item = pending.takeFirst();
            if (item->objectName() == objectName) return item;
            pending.append(item->childItems());
        }
        // A missing item fails the test even where a caller merely expects it not to be shown, so
        // a renamed item cannot make such a check pass unnoticed.
        ADD_FAILURE() << "no item " << objectName.toStdString();
        return nullptr;
    }

    QString text(const QString& objectName) const {
        const auto* item = find(objectName);
        return item ? item->property("text").toString() : QString();
    }

    // An item squeezed to no height counts as hidden, as isVisible alone would still be true for
    // it.
    bool shown(const QString& objectName) const {
        const auto* item = find(objectName);
        return item && item->isVisible() && item->height() > 0;
    }

    QString state() const { return signingModel_->state(); }

    // Aims at the item's centre, turned into window coordinates: for an item 40 wide and 20 high
    // that is its point (20, 10). The window is a parameter because the PIN window is separate
    // from the panel's.
    void click(QQuickWindow& window, const QQuickItem& item) {
        const QPoint at = item.mapToScene(QPointF(item.width() / 2, item.height() / 2)).toPoint();
        QTest::mouseClick(&window, Qt::LeftButton, {}, at);
    }

    // Opens the gear menu and returns the signing item.
    QQuickItem& openMenu() {
        click(*view_, *find("gearButton"));
        // The menu is a popup, not an item, so it is looked up as a plain QObject.
        auto* menu = panel_item_->findChild<QObject*>("gearMenu");
        if (!menu) qFatal("no gear menu");
        EXPECT_TRUE(waitFor([&] { return menu->property("opened").toBool(); }));
        auto* item = menu->findChild<QQuickItem*>("signPDFItem");
        if (!item) qFatal("no signing item in the gear menu");
        // The menu can be open before its rows are laid out; a click on an item without a width
        // would miss it.
        EXPECT_TRUE(waitFor([&] { return item->isVisible() && item->width() > 0; }));
        return *item;
    }

    // Drags `urls` over the panel and drops them; returns whether the panel took the drag.
    bool drop(const QList<QUrl>& urls) {
        // Events are sent, not posted, so both are handled before this returns. That keeps the
        // pointer to the local data valid, and it lets tests look at the state straight after a
        // drop without waiting.
        QMimeData data;
        data.setUrls(urls);
        const QPoint at(view_->width() / 2, view_->height() / 2);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(view_.get(), &enter);
        // The answer is read from the enter event, before the drop; it tells that the panel took
        // the drag, not that the document gets signed. The web address in NonPDFDropIsRefused is
        // taken and refused afterwards.
        const bool taken = enter.isAccepted();
        QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(view_.get(), &dropped);
        return taken;
    }

    void dropDocument(const fs::path& document) {
        EXPECT_TRUE(drop({QUrl::fromLocalFile(QString::fromStdString(document.string()))}));
    }

    // Types `pin` into the PIN window and presses its OK button.
    void enterPIN(const QString& pin) {
        // The window opens from the event loop, so it has to be waited for. A failed ASSERT leaves
        // only this helper; the calling test goes on.
        ASSERT_TRUE(waitFor([this] { return pinWindow_->isVisible(); })) << "the PIN window opens";
        auto* field = pinWindow_->findChild<QQuickItem*>("pinField");
        auto* ok = pinWindow_->findChild<QQuickItem*>("pinOK");
        ASSERT_TRUE(field && ok);
        field->setProperty("text", pin);
        // The button follows the field's content through bindings, and a click on it while it is
        // disabled would do nothing.
        ASSERT_TRUE(waitFor([&] { return ok->isEnabled(); }));
        click(*pinWindow_, *ok);
        EXPECT_TRUE(waitFor([this] { return !pinWindow_->isVisible(); })) << "the PIN window closes";
    }

    // Leaves without an answer. The asker then yields no PIN, and the signing is expected to go
    // back to idle instead of failing.
    void cancelPIN() {
        ASSERT_TRUE(waitFor([this] { return pinWindow_->isVisible(); })) << "the PIN window opens";
        auto* cancel = pinWindow_->findChild<QQuickItem*>("pinCancel");
        ASSERT_TRUE(cancel);
        click(*pinWindow_, *cancel);
        EXPECT_TRUE(waitFor([this] { return !pinWindow_->isVisible(); })) << "the PIN window closes";
    }

    // Drops `document`, enters `pin` and waits for the outcome.
    void signWith(const fs::path& document, const QString& pin) {
        dropDocument(document);
        // Starting is synchronous: right after the drop the signing must already be asking, or the
        // document was turned away.
        EXPECT_EQ(state(), "askingPIN");
        enterPIN(pin);
        // The signing runs on a thread pool while this wait keeps the event loop going, which the
        // results need to reach the models. The outcome is left for the caller to check.
        EXPECT_TRUE(waitFor([this] { return !signing_->busy(); }, 30000)) << "the signing ends";
    }

    // The files in the documents' folder, by name.
    std::vector<std::string> documents() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(documents_.path()))
            if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
        // A directory is listed in no fixed order. The sort goes by bytes, and the expected lists
        // follow it: a space comes before '-', '-' before '.', and capitals before small letters.
        // Hence "Ugovor-potpisan (2).pdf", "Ugovor-potpisan.pdf", "Ugovor.pdf".
        std::sort(names.begin(), names.end());
        return names;
    }

    QImage render(const QString& name) {
        // Gives changes made just before a chance to be laid out and painted before the window is
        // grabbed.
        QTest::qWait(20);
        const QImage image = view_->grabWindow();
        QDir().mkpath(QStringLiteral(LUMID_PANEL_RENDER_DIR));
        image.save(QStringLiteral(LUMID_PANEL_RENDER_DIR "/%1.png").arg(name));
        return image;
    }

    // Declared first among these members, so it is destroyed last, after the objects that work
    // with files in it.
    TemporaryDirectory documents_{"lumid-signing-documents"};
    fs::path original_;
    std::shared_ptr<sim::VirtualCard> card_;
    std::vector<QString> filesShown_;
    // Its photo function returns a null image, so the face is built without decoding a picture.
    views::CardFaceModel face_{[](const auto&, const auto&) { return QImage(); }};
    // Members are destroyed in reverse order of declaration, and the next ones depend on that: the
    // model goes before the signing it refers to, and the signing before the prompt it asks. Keep
    // the order when adding a member.
    std::unique_ptr<views::PinPrompt> prompt_;
    std::unique_ptr<monitor::PDFSigning> signing_;
    std::unique_ptr<SigningModel> signingModel_;
    std::unique_ptr<QQuickView> view_;  // before the models and the monitor go
    QQuickWindow* pinWindow_ = nullptr;
    QQuickItem* panel_item_ = nullptr;
};

TEST_F(SigningViewTest, DroppedPDFIsSignedBesideTheOriginalAndNeverOverwritten) {
    showSigning();
    EXPECT_FALSE(shown("signingNotice")) << "nothing to tell before a signing";

    signWith(original_, rightPIN);
    EXPECT_EQ(state(), "done") << text("signingDetail").toStdString();
    EXPECT_TRUE(shown("signingNotice"));
    EXPECT_EQ(text("signingTitle"), "Dokument je potpisan");
    EXPECT_EQ(text("signingDetail"), "Potpisan dokument je sačuvan kao Ugovor-potpisan.pdf.");
    const auto first = documents_.path() / "Ugovor-potpisan.pdf";
    // The signed copy must begin with the original's exact bytes: the signature is appended, and
    // nothing before it is rewritten.
    EXPECT_TRUE(pades::testing::hasPrefix(first, original_));
    // Kept from before the second signing, to show afterwards that it did not touch the first
    // copy.
    const auto firstContent = contentOf(first);

    signingModel_->dismiss();
    EXPECT_TRUE(waitFor([this] { return !shown("signingNotice"); }));
    // The same original again: its plain signed name is now taken, so the copy gets " (2)" and
    // both remain.
    signWith(original_, rightPIN);
    EXPECT_EQ(text("signingDetail"), "Potpisan dokument je sačuvan kao Ugovor-potpisan (2).pdf.");
    EXPECT_TRUE(pades::testing::hasPrefix(documents_.path() / "Ugovor-potpisan (2).pdf", original_));
    EXPECT_EQ(contentOf(first), firstContent) << "the first signed copy is left as it was";
    EXPECT_EQ(documents(),
              (std::vector<std::string>{"Ugovor-potpisan (2).pdf", "Ugovor-potpisan.pdf", "Ugovor.pdf"}));

    ASSERT_TRUE(shown("revealButton"));
    auto* reveal = find("revealButton");
    auto* accessible = QAccessible::queryAccessibleInterface(reveal);
    ASSERT_TRUE(accessible);
    EXPECT_EQ(accessible->text(QAccessible::Name), "Prikaži u fascikli");
    click(*view_, *reveal);
    // The copy just made, selected in its folder.
    ASSERT_EQ(filesShown_.size(), 1u);
    // It must be the path of the latest copy, not the first one's, and the click must have asked
    // exactly once.
    EXPECT_EQ(fs::path(filesShown_.front().toStdString()), documents_.path() / "Ugovor-potpisan (2).pdf");
}

TEST_F(SigningViewTest, CancelledPINWindowWritesNothing) {
    showSigning();
    // The PIN window is deliberately left open at first, so that the checks below meet a signing
    // under way.
    dropDocument(original_);
    EXPECT_TRUE(shown("signingNotice"));
    EXPECT_EQ(text("signingTitle"), "Unesi PIN u prozoru za PIN");
    EXPECT_FALSE(drop({QUrl::fromLocalFile(QString::fromStdString(original_.string()))}))
        << "one document at a time: the panel takes no drop meanwhile";
    // The controller itself turns down a second signing as well, so the rule does not depend on
    // the panel refusing drops.
    EXPECT_FALSE(signing_->sign(original_));
    cancelPIN();
    // Cancelling is a choice of the user and no failure: the state returns to idle and the notice
    // goes away without a message.
    EXPECT_TRUE(waitFor([this] { return state() == "idle"; }));
    EXPECT_FALSE(shown("signingNotice"));
    EXPECT_EQ(documents(), std::vector<std::string>{"Ugovor.pdf"});
}

TEST_F(SigningViewTest, MenuItemOpensTheFileDialogWhoseChoiceIsSigned) {
    showSigning();
    auto& item = openMenu();
    EXPECT_TRUE(item.isEnabled());
    EXPECT_EQ(item.property("text").toString(), "Potpiši PDF…");
    EXPECT_FALSE(item.findChild<QQuickItem*>("signReason")->isVisible());
    auto* dialog = panel_item_->findChild<QObject*>("signPDFDialog");
    ASSERT_TRUE(dialog);
    // Both spellings are listed because file patterns can be case-sensitive, and a name ending in
    // .PDF counts as a PDF here too.
    EXPECT_EQ(dialog->property("nameFilters").toStringList(), QStringList{"PDF dokumenti (*.pdf *.PDF)"});
    // What the user will pick in the dialog.
    const QUrl document = QUrl::fromLocalFile(QString::fromStdString(original_.string()));
    // The folder and the file are set before the dialog opens, and accept() below then stands for
    // the user's confirmation.
    dialog->setProperty("currentFolder",
                        QUrl::fromLocalFile(QString::fromStdString(documents_.path().string())));
    dialog->setProperty("selectedFile", document);
    click(*view_, item);
    ASSERT_TRUE(waitFor([&] { return dialog->property("visible").toBool(); })) << "the file dialog opens";
    // Opening the dialog must not start anything; only accepting it does.
    EXPECT_EQ(state(), "idle");
    QMetaObject::invokeMethod(dialog, "accept");
    // Checks that the dialog kept the prepared choice, so that a failure in the next line points
    // at the signing and not at the dialog.
    EXPECT_EQ(dialog->property("selectedFile").toUrl(), document);
    EXPECT_EQ(state(), "askingPIN") << text("signingDetail").toStdString();
    enterPIN(rightPIN);
    EXPECT_TRUE(waitFor([this] { return state() == "done"; }, 30000)) << text("signingDetail").toStdString();
    EXPECT_TRUE(fs::exists(documents_.path() / "Ugovor-potpisan.pdf"));
}

// A case where signing is not possible. The same reason has to turn up in the menu, in its
// accessible description and in the notice after a drop.
struct UnavailableCase {
    std::string name;
    std::optional<sim::CardProfile> card;  // none: an empty reader
    QString reason;                        // empty: the library's reason for the card's certificates
};

void PrintTo(const UnavailableCase& test, std::ostream* out) {
    *out << test.name;
}

// Keeps the whole signing fixture and adds the table's values to it through the parameter
// interface.
class SigningUnavailable : public SigningViewTest, public ::testing::WithParamInterface<UnavailableCase> {};

TEST_P(SigningUnavailable, MenuItemIsOffWithTheReasonAndADropFailsWithIt) {
    if (GetParam().card)
        showSigning(*GetParam().card);
    else
        showSigning(Scene::emptyReader);
    auto& item = openMenu();
    EXPECT_FALSE(item.isEnabled());
    auto* reason = item.findChild<QQuickItem*>("signReason");
    ASSERT_TRUE(reason);
    EXPECT_TRUE(reason->isVisible());
    // Empty in the table: the library's reason for the card's certificates.
    const QString expected =
        GetParam().reason.isEmpty()
            ? QString::fromStdString(
                  pades::signingUnavailableReason(monitor_->certificates(), now_).value_or(""))
            : GetParam().reason;
    // Without this check an absent reason would become an empty text through value_or, and the
    // comparisons below could pass with nothing shown.
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(reason->property("text").toString(), expected);
    // Screen readers say the item and why it is off.
    auto* accessible = QAccessible::queryAccessibleInterface(&item);
    ASSERT_TRUE(accessible);
    EXPECT_EQ(accessible->text(QAccessible::Name), "Potpiši PDF…");
    EXPECT_EQ(accessible->text(QAccessible::Description), expected);
    // Escape dismisses the open menu, so the drop below meets the panel without a popup over it.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(view_.get(), &escape);

    // The drag is still taken although signing is off, so the user gets the reason as a failure.
    // No wait is needed: it is decided before a PIN is asked for.
    dropDocument(original_);
    EXPECT_EQ(state(), "failed");
    EXPECT_EQ(text("signingDetail"), expected);
    EXPECT_FALSE(pinWindow_->isVisible()) << "no PIN is asked for";
    EXPECT_EQ(documents(), std::vector<std::string>{"Ugovor.pdf"});
}

// The expired card leaves its reason empty, so the expected text is computed in the test from the
// certificates the monitor read.
INSTANTIATE_TEST_SUITE_P(Cards, SigningUnavailable,
                         ::testing::Values(UnavailableCase{"NoCard", std::nullopt, "Ubaci ličnu kartu."},
                                           UnavailableCase{
                                               "ExpiredSignCertificate", expiredSignCertificate(), {}}),
                         [](const auto& test) { return test.param.name; });

TEST_F(SigningViewTest, NonPDFDropIsRefused) {
    showSigning();
    // This local variable hides the fixture's text(), which is why the calls below go through
    // this->.
    const auto text = documents_.path() / "beleška.txt";
    // The stream is a temporary that closes at the end of the statement, so the content is on disk
    // before the drop.
    std::ofstream(text) << "nije PDF\n";
    dropDocument(text);
    EXPECT_EQ(state(), "refused");
    EXPECT_EQ(this->text("signingTitle"), "Ovo nije PDF dokument");
    EXPECT_EQ(this->text("signingDetail"), "„beleška.txt“ nije potpisan: potpisuju se samo PDF dokumenti.");
    EXPECT_FALSE(pinWindow_->isVisible());

    signingModel_->dismiss();
    // The address ends in .pdf, so it would pass a check of the name; it is refused because it is
    // not a local file.
    EXPECT_TRUE(drop({QUrl(QStringLiteral("https://example.org/ugovor.pdf"))}));
    EXPECT_EQ(state(), "refused") << "only local documents are signed";
    EXPECT_EQ(documents(), (std::vector<std::string>{"Ugovor.pdf", "beleška.txt"}));
}

TEST_F(SigningViewTest, DamagedPDFFailsWithTheReason) {
    showSigning();
    const auto damaged = documents_.path() / "Kaput.pdf";
    // The name and the header are those of a PDF, so it passes the check of the name and a PIN is
    // asked for; the body breaks off without a cross-reference table or trailer, and the failure
    // comes during the signing.
    std::ofstream(damaged) << "%PDF-1.7\n1 0 obj << /Type /Catalog /Pages 2 0 R\nnothing more\n";
    signWith(damaged, rightPIN);
    EXPECT_EQ(state(), "failed");
    EXPECT_EQ(text("signingTitle"), "Dokument nije potpisan");
    // The wording is left open here; what counts is that some reason is shown and no file is
    // written.
    EXPECT_FALSE(text("signingDetail").isEmpty());
    EXPECT_FALSE(shown("revealButton"));
    EXPECT_EQ(documents(), (std::vector<std::string>{"Kaput.pdf", "Ugovor.pdf"}));
}

// With the tries shown, the panel's count follows what the card told the signing.
TEST_F(SigningViewTest, WrongPINFailsWithTheTriesLeftAndTheRightPINSignsAgain) {
    // Switched on before the card is read, so that the reading already brings the count of 3
    // expected below.
    monitor::setPinTriesCheck(true);
    showSigning();
    ASSERT_EQ(monitor_->pinTriesLeft(), 3);
    signWith(original_, QStringLiteral("9999"));
    EXPECT_EQ(state(), "failed");
    EXPECT_EQ(text("signingDetail"), "Pogrešan PIN. Preostalo pokušaja: 2.");
    // One wrong PIN takes the count from 3 to 2. The monitor shows it without the card being
    // inserted again.
    EXPECT_EQ(monitor_->pinTriesLeft(), 2);
    EXPECT_EQ(documents(), std::vector<std::string>{"Ugovor.pdf"});

    // The right PIN gives the tries back.
    signWith(original_, rightPIN);
    EXPECT_EQ(state(), "done");
    EXPECT_EQ(monitor_->pinTriesLeft(), 3);
    EXPECT_EQ(documents(), (std::vector<std::string>{"Ugovor-potpisan.pdf", "Ugovor.pdf"}));
}

TEST_F(SigningViewTest, CardTakenOutFailsAndWritesNothing) {
    showSigning();
    // Set after the card was read, so the panel is ready as usual, and then every exchange of the
    // signing fails as it would with an empty reader. The failure's kind chooses the notice; the
    // exception's own text is not shown.
    card_->setExchangeObserver([](const sim::LoggedAPDU&) {
        throw card::TransmissionError("the card was taken out", card::TransmissionFailure::cardRemoved);
    });
    signWith(original_, rightPIN);
    EXPECT_EQ(state(), "failed");
    EXPECT_EQ(text("signingDetail"), "Kartica je izvađena pre kraja potpisivanja. Ništa nije sačuvano.");
    EXPECT_EQ(documents(), std::vector<std::string>{"Ugovor.pdf"});
}

// Renders, light and dark: the menu with the item, the item off with its reason, the bar while the card
// signs, the signed copy's notice and a failure.
class Renders : public SigningViewTest, public ::testing::WithParamInterface<bool> {
protected:
    // Puts the theme into the file name, for example "signing-menu-dark", so the light and dark
    // runs do not overwrite each other's renders.
    QString name(const char* what) const {
        return QStringLiteral("signing-%1-%2").arg(what, GetParam() ? "dark" : "light");
    }
};

TEST_P(Renders, MenuWithTheItem) {
    // Created before the window and held until the test ends, so the panel is built and rendered
    // under the same palette.
    const ThemePalette theme(GetParam());
    showSigning();
    openMenu();
    render(name("menu"));
}

TEST_P(Renders, MenuItemOffWithTheReason) {
    const ThemePalette theme(GetParam());
    showSigning(expiredSignCertificate());
    openMenu();
    render(name("unavailable"));
}

// The card is held at its first step of the signature, which comes after the document is hashed: the bar
// stands full, as the progress reports filled it.
TEST_P(Renders, ProgressWhileTheCardSigns) {
    const ThemePalette theme(GetParam());
    showSigning();
    constexpr std::uint8_t manageSecurityEnvironment = 0x22;
    // Shared with the observer, which the card may keep longer than this function runs; a flag on
    // the stack could be gone by then.
    const auto held = std::make_shared<std::atomic<bool>>(true);
    card_->setExchangeObserver([held](const sim::LoggedAPDU& exchange) {
        // The second byte of a command APDU is its instruction. Other commands, and any too short
        // to have one, pass at once, so the signing runs up to this step and blocks there on its
        // own thread while the test's event loop goes on.
        if (exchange.command.size() < 2 || exchange.command[1] != manageSecurityEnvironment) return;
        while (*held) std::this_thread::sleep_for(std::chrono::milliseconds{5});
    });
    // Let go whatever happens below, so that the signing's thread ends.
    const std::unique_ptr<std::atomic<bool>, void (*)(std::atomic<bool>*)> release(
        held.get(), [](auto* flag) { *flag = false; });
    std::vector<double> bar;
    // Records the progress at each change of state while signing, for the check of its course at
    // the end.
    QObject::connect(signingModel_.get(), &SigningModel::stateChanged, signingModel_.get(), [&] {
        if (state() == "signing") bar.push_back(signingModel_->progress());
    });
    dropDocument(original_);
    enterPIN(rightPIN);
    // Only full progress shows that hashing is over; as the card is held, the state cannot move on
    // to done before the checks and the render below.
    ASSERT_TRUE(waitFor([this] { return state() == "signing" && signingModel_->progress() >= 1; }));
    EXPECT_TRUE(shown("signingProgress"));
    EXPECT_EQ(find("signingProgress")->property("value").toDouble(), 1.0);
    EXPECT_FALSE(find("signingProgress")->property("indeterminate").toBool());
    EXPECT_FALSE(shown("signingClose")) << "a signing under way is not closed";
    render(name("progress"));
    *held = false;
    EXPECT_TRUE(waitFor([this] { return state() == "done"; }, 30000));
    // Equal neighbours are allowed, a step back is not; a -1 from before the size is known would
    // still sort first.
    EXPECT_TRUE(std::is_sorted(bar.begin(), bar.end())) << "the bar only moves forward";
    EXPECT_EQ(bar.back(), 1.0);
}

TEST_P(Renders, SignedCopySaved) {
    const ThemePalette theme(GetParam());
    showSigning();
    signWith(original_, rightPIN);
    ASSERT_EQ(state(), "done");
    render(name("done"));
}

TEST_P(Renders, Failure) {
    const ThemePalette theme(GetParam());
    showSigning();
    signWith(original_, QStringLiteral("9999"));
    ASSERT_EQ(state(), "failed");
    render(name("failed"));
    // The failed notice is not dismissed first. signWith expects the state askingPIN right after
    // the drop, so this also shows that an old failure does not stand in the way of a new signing.
    signWith(original_, rightPIN);
}

// The parameter is true for dark; the names keep the two runs apart in the test output.
INSTANTIATE_TEST_SUITE_P(Themes, Renders, ::testing::Values(false, true),
                         [](const auto& test) { return test.param ? "Dark" : "Light"; });

}  // namespace
}  // namespace lumid::ui::panel
