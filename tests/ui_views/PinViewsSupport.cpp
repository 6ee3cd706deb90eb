#include "PinViewsSupport.hpp"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTest>

#include "ViewsTestSupport.hpp"
#include "lumid/ui/views/Views.hpp"

namespace lumid::ui::views::test {

namespace {

// The view is laid out at `width` and the window follows its height.
constexpr auto viewWindowQml = R"(
import QtQuick
import QtQuick.Controls
import Lumid.Views

Rectangle {
    property alias shown: loader.item
    width: %1
    height: Math.max(%2, loader.item ? loader.item.implicitHeight + 24 : 0)
    color: system.window
    SystemPalette { id: system }
    Loader {
        id: loader
        x: 12
        y: 12
        width: parent.width - 24
        height: item ? item.implicitHeight : 0
        sourceComponent: %3 {}
    }
}
)";

}  // namespace

ViewWindow::ViewWindow(const QString& type, int width, int minimumHeight)
    : view_(std::make_unique<QQuickView>()) {
    installViews(*view_->engine());
    view_->setResizeMode(QQuickView::SizeViewToRootObject);
    QQmlComponent component(view_->engine());
    component.setData(QString::fromLatin1(viewWindowQml).arg(width).arg(minimumHeight).arg(type).toUtf8(),
                      QUrl(QStringLiteral("qrc:/lumid-tests/ViewWindow.qml")));
    auto* root = qobject_cast<QQuickItem*>(component.create());
    if (!root) qFatal("%s", qPrintable(component.errorString()));
    view_->setContent(component.url(), &component, root);
    item_ = root->property("shown").value<QQuickItem*>();
    if (!item_) qFatal("no %s", qPrintable(type));
    view_->show();
    if (!QTest::qWaitForWindowExposed(view_.get())) qFatal("the test window is not exposed");
}

ViewWindow::~ViewWindow() = default;

void ViewWindow::set(const char* property, const QVariant& value) {
    if (!item_->setProperty(property, value)) qFatal("no property %s", property);
}

void ViewWindow::click(const QQuickItem& target) {
    const QPoint centre = target.mapToScene(QPointF(target.width() / 2, target.height() / 2)).toPoint();
    QTest::mouseClick(view_.get(), Qt::LeftButton, {}, centre);
}

QImage ViewWindow::render(const QString& name) {
    return renderWindow(*view_, name);
}

std::unique_ptr<QQuickWindow> makePinWindow(QQmlEngine& engine, PinPrompt& prompt) {
    QQmlComponent component(&engine);
    component.setData("import Lumid.Views\nPinWindow {}\n", QUrl(QStringLiteral("qrc:/lumid-tests/Pin.qml")));
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.beginCreate(engine.rootContext())));
    if (!window) qFatal("%s", qPrintable(component.errorString()));
    window->setProperty("prompt", QVariant::fromValue(&prompt));
    component.completeCreate();
    return window;
}

QImage renderWindow(QQuickWindow& window, const QString& name) {
    // Let a window that just opened or changed lay itself out first.
    QTest::qWait(50);
    const QImage image = window.grabWindow();
    QDir().mkpath(QStringLiteral(LUMID_VIEWS_RENDER_DIR));
    image.save(QStringLiteral(LUMID_VIEWS_RENDER_DIR "/%1.png").arg(name));
    return image;
}

void typeText(QWindow& window, const QString& text) {
    for (const QChar ch : text) QTest::keyClick(&window, ch.toLatin1());
}

QString textOf(const QQuickItem* item) {
    return item ? item->property("text").toString() : QString();
}

}  // namespace lumid::ui::views::test
