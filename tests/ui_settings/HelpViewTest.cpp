/*
 * Checks the help page in a real, active window and reads the result from its visible items. A
 * test makes a TemporaryUser, a SettingsModel from it and then a HelpPage on that model. The order
 * matters: the page is handed a pointer to the model, so it must be destroyed first, as locals
 * declared last are. Lookups, key presses and clicks then go through the shared helpers, which
 * pass over hidden items.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>

#include "SettingsTestSupport.hpp"
#include "lumid/ui/views/Views.hpp"

namespace lumid::ui::settings::test {
namespace {

// The help page in a window of the panel's size.
class HelpPage final {
public:
    // The views are installed and the model is handed over before setSource(), because initial
    // properties are applied while the root item is being created. Each qFatal() ends the whole
    // run, so a constructed page has a root item and an active window, which the key presses in
    // the tests depend on.
    explicit HelpPage(SettingsModel& model) {
        views::installViews(*view_.engine());
        view_.setInitialProperties({{QStringLiteral("settings"), QVariant::fromValue(&model)}});
        view_.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Lumid/Settings/HelpView.qml")));
        if (!view_.rootObject()) qFatal("the help page did not load");
        view_.show();
        if (!QTest::qWaitForWindowExposed(&view_)) qFatal("the help page is not exposed");
        view_.requestActivate();
        if (!QTest::qWaitForWindowActive(&view_)) qFatal("the help page is not active");
    }

    QQuickView& view() { return view_; }
    QQuickItem& root() { return *view_.rootObject(); }
    QQuickItem* find(const char* objectName) { return findVisible(root(), QString::fromLatin1(objectName)); }

private:
    QQuickView view_;
};

// withModule gives the model a module path, and withProjects gives it sampleCredits() instead of
// empty credits.
struct HelpCase {
    const char* name;
    bool withModule;
    bool withProjects;
};

class HelpViewTest : public ::testing::TestWithParam<HelpCase> {};

// The fixed texts are expected in both cases. The optional blocks are compared with the case's
// flags, so a block shown without its data fails just as a missing one does.
TEST_P(HelpViewTest, ShowsItsTexts) {
    const TemporaryUser user;
    const auto model =
        user.model(GetParam().withModule, GetParam().withProjects ? sampleCredits() : Credits{});
    HelpPage page(*model);
    const QStringList texts = visibleTexts(page.root());
    // Each entry must equal the whole text of one item, not a part of it. Neighbouring literals
    // without a comma join into one string, so a comma added between them would make two entries
    // that no longer match.
    for (const char* text : {
             "Pomoć",
             "Koji sertifikat da izaberem?",
             "Za prijavu biraj sertifikat koji se završava sa „Auth“. „Sign“ služi za potpisivanje "
             "dokumenata.",
             "Browser ne nudi sertifikat",
             "Zatvori browser do kraja (Ctrl+Q), izvadi karticu, ubaci je ponovo i pokušaj opet.",
             "Firefox",
             "U Firefoxu otvori Podešavanja → Privatnost i bezbednost → Bezbednosni uređaji i proveri da je "
             "Lumid "
             "modul učitan.",
             "Sistem ne vidi karticu",
             "Ako browser ne vidi karticu, u Terminalu pokreni:",
             "lumid-cli register-module",
             "Zaboravljen ili blokiran PIN",
             "Posle 3 pogrešna PIN-a kartica se blokira. PIN se ne može pročitati sa kartice; deblokada i "
             "novi PIN "
             "su u policijskoj upravi, uz PUK iz koverte.",
         }) {
        EXPECT_TRUE(texts.contains(QString::fromUtf8(text))) << text;
    }
    const QString path = QString::fromStdString(user.modulePath().string());
    EXPECT_EQ(texts.contains(QStringLiteral("Adobe Acrobat i APR (NexU)")), GetParam().withModule);
    EXPECT_EQ(texts.contains(QStringLiteral("Za potpisivanje PDF-ova ovim programima zadaj PKCS#11 modul:")),
              GetParam().withModule);
    const QQuickItem* moduleBox = page.find("modulePath");
    EXPECT_EQ(moduleBox != nullptr, GetParam().withModule);
    if (moduleBox) {
        EXPECT_EQ(moduleBox->property("value").toString(), path);
        // A path too long for the box keeps its start and its file name.
        const QString shown =
            findVisible(*moduleBox, QStringLiteral("copyValue"))->property("text").toString();
        EXPECT_TRUE(shown.startsWith(path.left(8))) << shown.toStdString();
        EXPECT_TRUE(shown.endsWith(QStringLiteral("liblumid-pkcs11.so"))) << shown.toStdString();
    }
    EXPECT_EQ(texts.contains(QStringLiteral("Zahvalnice")), GetParam().withProjects);
    // visibleTexts() leaves out empty strings, and the second condition also keeps an empty thanks
    // text from counting as shown.
    EXPECT_EQ(texts.contains(model->thanksText()) && !model->thanksText().isEmpty(), GetParam().withProjects);
    render(page.view(), QStringLiteral("help-") + QString::fromLatin1(GetParam().name));

    // The page's end, scrolled to.
    QObject* flickable = page.find("helpScroll")->property("contentItem").value<QObject*>();
    ASSERT_NE(flickable, nullptr);
    // The largest scroll offset: content 900 high in a view 600 high would give 300. At zero or
    // below nothing could scroll, and the second picture would repeat the first.
    const qreal end = flickable->property("contentHeight").toReal() - flickable->property("height").toReal();
    ASSERT_GT(end, 0);
    flickable->setProperty("contentY", end);
    render(page.view(),
           QStringLiteral("help-") + QString::fromLatin1(GetParam().name) + QStringLiteral("-end"));
}

// The name goes into both the test's name and its pictures: "full" gives help-full and
// help-full-end. It must therefore be unique and fit for a file name.
INSTANTIATE_TEST_SUITE_P(Blocks, HelpViewTest,
                         ::testing::Values(HelpCase{"full", true, true}, HelpCase{"bare", false, false}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(HelpView, CopiesTheRepairCommandAndTheModulePath) {
    const TemporaryUser user;
    const auto model = user.model();
    HelpPage page(*model);
    for (const auto& [box, value] :
         {std::pair{"repairCommand", QStringLiteral("lumid-cli register-module")},
          std::pair{"modulePath", QString::fromStdString(user.modulePath().string())}}) {
        // Cleared in each round, so the text read back comes from this button and not from an
        // earlier copy.
        QGuiApplication::clipboard()->clear();
        QQuickItem* holder = page.find(box);
        ASSERT_NE(holder, nullptr) << box;
        // Scrolled into view first: the page is taller than the panel.
        QQuickItem* button = findVisible(*holder, QStringLiteral("copyButton"));
        ASSERT_NE(button, nullptr);
        // Emits the button's signal by name, so no mouse position is involved.
        QMetaObject::invokeMethod(button, "clicked");
        EXPECT_EQ(QGuiApplication::clipboard()->text(), value) << box;
    }
}

TEST(HelpView, EscapeAndNazadLeaveThePage) {
    const TemporaryUser user;
    const auto model = user.model();
    HelpPage page(*model);
    // QQuickItem has no done() member in C++, so the spy finds the signal by its signature at run
    // time. Its count adds up over the test: 1 after Escape, 2 after the button.
    QSignalSpy done(&page.root(), SIGNAL(done()));
    QTest::keyClick(&page.view(), Qt::Key_Escape);
    EXPECT_EQ(done.count(), 1);

    QQuickItem* back = page.find("backButton");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->property("text").toString(), QStringLiteral("Nazad"));
    click(page.view(), *back);
    EXPECT_EQ(done.count(), 2);
}

TEST(HelpView, TabReachesEveryControl) {
    const TemporaryUser user;
    const auto model = user.model();
    HelpPage page(*model);
    // Eight presses for three controls leave room for other tab stops. Only membership is checked,
    // not the order.
    const std::vector<QQuickItem*> reached = tabCycle(page.view(), 8);
    const std::vector<QQuickItem*> controls = {
        findVisible(*page.find("repairCommand"), QStringLiteral("copyButton")),
        findVisible(*page.find("modulePath"), QStringLiteral("copyButton")), page.find("backButton")};
    for (QQuickItem* control : controls) {
        ASSERT_NE(control, nullptr);
        EXPECT_NE(std::find(reached.begin(), reached.end(), control), reached.end())
            << control->property("text").toString().toStdString();
    }
}

}  // namespace
}  // namespace lumid::ui::settings::test
