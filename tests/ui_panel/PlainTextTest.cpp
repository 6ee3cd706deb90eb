// Texts that come from the card, its certificates or the system are shown as the characters they hold:
// markup in them is neither drawn nor followed, so an image address in a surname fetches nothing.
#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include "ViewsTestSupport.hpp"
#include "lumid/ui/views/CardFaceModel.hpp"
#include "lumid/ui/views/Views.hpp"

inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace lumid::ui::panel {
namespace {

using views::test::LoopbackWebServer;
using views::test::waitFor;

// What a card or certificate might hold: a tag, an entity and an image on the test's web server.
QString markup(const LoopbackWebServer& server, const QString& where) {
    return QStringLiteral("<b>b</b> &amp; <img src=\"%1\">").arg(server.address(where));
}

struct ViewCase {
    std::string name;
    // The view in a window whose `value` holds the markup and whose `face` holds a card face with it.
    const char* qml;
    // The text items that show the markup.
    std::vector<const char*> texts;
    // The popup that shows it in its content, opened first; empty: none.
    const char* popup = "";
};

void PrintTo(const ViewCase& test, std::ostream* out) {
    *out << test.name;
}

// The window's items of that name, popups included (a Repeater's rows are not QObject children).
QList<QQuickItem*> itemsNamed(QQuickWindow& window, const QString& name) {
    QList<QQuickItem*> found;
    QList<QQuickItem*> pending{window.contentItem()};
    while (!pending.isEmpty()) {
        auto* item = pending.takeFirst();
        if (item->objectName() == name) found.append(item);
        pending.append(item->childItems());
    }
    return found;
}

constexpr auto windowQml = R"(
import QtQuick
import Lumid.Panel
import Lumid.Views

Rectangle {
    id: root
    property string value
    property CardFaceModel face: null
    width: 360
    height: 330
    color: system.window
    SystemPalette { id: system }
    Item {
        x: 24
        y: 24
        width: 312
        height: 282
        %1
    }
}
)";

class ShownAsPlainText : public ::testing::TestWithParam<ViewCase> {
protected:
    // The front and back carry the markup in every text the card gives them.
    monitor::CardFace markedFace() const {
        views::test::FaceOptions options;
        options.holderName = markup(server_, "holderName").toStdString();
        options.longValue = markup(server_, "backValue").toStdString();
        auto face = views::test::sampleFace(options);
        face.documentNumber = markup(server_, "documentNumber").toStdString();
        return face;
    }

    LoopbackWebServer server_;
    views::CardFaceModel face_{[](const auto&, const auto&) { return QImage(); }};
};

TEST_P(ShownAsPlainText, MarkupFromOutsideIsNeitherDrawnNorFollowed) {
    const auto& test = GetParam();
    face_.setFace(markedFace());
    QQmlEngine::setObjectOwnership(&face_, QQmlEngine::CppOwnership);
    QQuickView view;
    views::installViews(*view.engine());
    QQmlComponent component(view.engine());
    component.setData(QString::fromLatin1(windowQml).arg(QString::fromUtf8(test.qml)).toUtf8(),
                      QUrl(QStringLiteral("qrc:/lumid-tests/PlainText.qml")));
    auto* root = qobject_cast<QQuickItem*>(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    view.setContent(component.url(), &component, root);
    root->setProperty("face", QVariant::fromValue(&face_));
    root->setProperty("value", markup(server_, QString::fromStdString(test.name)));
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // The card slides in before it is looked at.
    for (const auto* visual : itemsNamed(view, QStringLiteral("cardVisual")))
        ASSERT_TRUE(waitFor([&] { return visual->property("settled").toBool(); }));
    std::vector<std::pair<std::string, QList<QQuickItem*>>> shown;
    for (const char* name : test.texts) shown.emplace_back(name, itemsNamed(view, QString::fromLatin1(name)));
    if (*test.popup) {
        auto* popup = root->findChild<QObject*>(QString::fromLatin1(test.popup));
        ASSERT_TRUE(popup);
        QMetaObject::invokeMethod(popup, "open");
        ASSERT_TRUE(waitFor([&] { return popup->property("opened").toBool(); }));
        shown.emplace_back(test.popup, QList{popup->property("contentItem").value<QQuickItem*>()});
    }
    for (const auto& [name, items] : shown) {
        SCOPED_TRACE(name);
        ASSERT_FALSE(items.isEmpty());
        bool holdsMarkup = false;
        for (auto* item : items) {
            ASSERT_TRUE(item);
            const QString text = item->property("text").toString();
            if (!text.contains(QStringLiteral("<b>b</b> &amp; <img"))) continue;
            holdsMarkup = true;
            EXPECT_TRUE(views::test::showsLiterally(*item)) << text.toStdString();
        }
        EXPECT_TRUE(holdsMarkup) << "the markup reaches the view";
    }
    (void)view.grabWindow().save(
        QStringLiteral(LUMID_PANEL_RENDER_DIR "/plain-text-%1.png").arg(QString::fromStdString(test.name)));

    EXPECT_EQ(server_.pathsFetchedBy(view), QStringList{"control"});
}

INSTANTIATE_TEST_SUITE_P(
    Views, ShownAsPlainText,
    ::testing::Values(
        ViewCase{"CardFront",
                 "CardVisual { objectName: \"cardVisual\"; face: root.face }",
                 {"holderName", "documentNumber"}},
        ViewCase{"CardBack",
                 "CardVisual { objectName: \"cardVisual\"; face: root.face; showsBack: true }",
                 {"backValue"}},
        ViewCase{"StatusLine",
                 "StatusLine { title: \"Problem sa karticom\"; detail: root.value; colour: \"orange\" }",
                 {"statusDetail"}},
        ViewCase{
            "CertificateRow",
            "CertificateRow { width: 312; row: ({label: \"Prijava na portale\", icon: \"person.badge.key\", "
            "badgeText: \"Važeći\", badgeColourRole: \"green\", tooltip: root.value, accessibleName: "
            "root.value}) }",
            {},
            "certificateTip"},
        ViewCase{"SigningServiceHint", "SmartBoxHint { text: root.value }", {"smartBoxHint"}},
        ViewCase{
            "PinChangeMessage", "ChangePINView { width: 312; message: root.value }", {"pinChangeMessage"}}),
    [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace lumid::ui::panel
