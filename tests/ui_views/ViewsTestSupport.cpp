/*
 * Supplies the view tests with sample card data, a palette switch, a window to drive and two ways
 * to tell whether text was treated as markup. A test builds a face from FaceOptions, hands it to a
 * CardWindow and polls with waitFor, which keeps the event loop running so that animations, input
 * and network requests can progress. Pictures are painted in code, so no image files are needed.
 * QML that cannot be built ends the run through qFatal, because no later check would mean
 * anything. The window, palette and QML helpers need the QGuiApplication to exist first.
 */
#include "ViewsTestSupport.hpp"

#include <chrono>

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTcpSocket>
#include <QTest>

#include "lumid/ui/views/Views.hpp"

namespace lumid::ui::views::test {

using namespace std::chrono;

monitor::CardHolder sampleHolder(const std::optional<std::string>& longValue) {
    monitor::CardHolder holder;
    // A long value replaces the first address row alone, so the other rows stay comparable between
    // tests.
    holder.address = {{"Ulica i broj", longValue.value_or("BULEVAR KRALJA ALEKSANDRA 73")},
                      {"Ulaz, sprat, stan", "ulaz 2, sprat 4, stan 17"},
                      {"Mesto", "BEOGRAD, ZVEZDARA"}};
    holder.personal = {{"Ime", "JELENA"},
                       {"Prezime", "PETROVIĆ"},
                       {"Ime roditelja", "MILAN"},
                       {"Datum rođenja", "03.07.1989."},
                       {"Mesto rođenja", "KRAGUJEVAC, SRBIJA"},
                       {"JMBG", "0307989715012"}};
    holder.document = {{"Broj dokumenta", "012345678"}, {"Izdaje", "PU ZA GRAD BEOGRAD"}};
    holder.community = "ZVEZDARA";
    holder.place = "BEOGRAD";
    return holder;
}

Bytes samplePhoto() {
    QImage photo(300, 384, QImage::Format_RGB32);
    QPainter painter(&photo);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient backdrop(0, 0, 0, photo.height());
    backdrop.setColorAt(0, QColor(214, 222, 230));
    backdrop.setColorAt(1, QColor(176, 188, 200));
    // A new QImage has undefined pixels; filling the whole rectangle first gives them all a value.
    painter.fillRect(photo.rect(), backdrop);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(58, 66, 80));
    QPainterPath shoulders;
    shoulders.moveTo(20, 384);
    shoulders.cubicTo(30, 270, 110, 260, 150, 258);
    shoulders.cubicTo(190, 260, 270, 270, 280, 384);
    // The outline is left open at the bottom; filling closes it with a straight line from (280,
    // 384) back to (20, 384).
    painter.drawPath(shoulders);
    painter.setBrush(QColor(222, 184, 156));
    painter.drawRect(128, 200, 44, 70);
    painter.drawEllipse(QPointF(150, 165), 62, 78);
    painter.setBrush(QColor(70, 48, 36));
    // Angles count in sixteenths of a degree, counter-clockwise from three o'clock, so 180 * 16
    // covers the upper half of the ellipse.
    painter.drawChord(QRectF(86, 84, 128, 110), 0, 180 * 16);
    // The painter must let go of the image before it is encoded.
    painter.end();
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    photo.save(&buffer, "JPG", 90);
    return {jpeg.begin(), jpeg.end()};
}

QImage sampleArt() {
    // Twice the 312 by 197 card used in the geometry tests, which suits the scale factor of 2 the
    // test program sets.
    QImage art(624, 394, QImage::Format_RGB32);
    QPainter painter(&art);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, art.height());
    sky.setColorAt(0, QColor(120, 160, 200));
    sky.setColorAt(1, QColor(220, 200, 170));
    painter.fillRect(art.rect(), sky);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(70, 110, 80));
    QPainterPath hills;
    hills.moveTo(0, 300);
    hills.cubicTo(150, 220, 300, 330, 624, 240);
    hills.lineTo(624, 394);
    hills.lineTo(0, 394);
    painter.drawPath(hills);
    painter.setBrush(QColor(150, 90, 60));
    painter.drawRect(380, 170, 60, 110);
    painter.drawRect(400, 120, 20, 50);
    return art;
}

monitor::CardFace sampleFace(const FaceOptions& options) {
    monitor::CardFace face;
    face.holderName = options.holderName;
    face.documentNumber = "012345678";
    // Noon UTC keeps the date at 15 March in time zones up to 12 hours behind and nearly 12 ahead.
    face.validUntil = system_clock::time_point{sys_days{2034y / March / 15} + 12h};
    if (options.photo)
        face.photo = monitor::CardPhoto{samplePhoto(), ui::views::decodePhotoImage(samplePhoto())};
    // `longValue` has an effect only when the holder is included.
    if (options.holder) face.holder = sampleHolder(options.longValue);
    return face;
}

FaceOptions named(std::string holderName) {
    FaceOptions options;
    options.holderName = std::move(holderName);
    return options;
}

FaceOptions withoutHolder(bool photo) {
    FaceOptions options;
    options.holder = false;
    options.photo = photo;
    return options;
}

FaceOptions withLongValue(std::string value) {
    FaceOptions options;
    options.longValue = std::move(value);
    return options;
}

// Roles not set here keep the default palette's colours. Setting a colour without naming a group
// applies it to the active, inactive and disabled states alike.
QPalette darkPalette() {
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(36, 36, 38));
    dark.setColor(QPalette::WindowText, QColor(236, 236, 238));
    dark.setColor(QPalette::Base, QColor(28, 28, 30));
    dark.setColor(QPalette::Text, QColor(236, 236, 238));
    dark.setColor(QPalette::Button, QColor(52, 52, 56));
    dark.setColor(QPalette::ButtonText, QColor(236, 236, 238));
    dark.setColor(QPalette::Highlight, QColor(10, 132, 255));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    return dark;
}

// The current palette is saved before the switch, and the destructor puts it back even when `dark`
// was false. Nested instances must therefore end in reverse order.
ThemePalette::ThemePalette(bool dark) : previous_(QGuiApplication::palette()) {
    if (dark) QGuiApplication::setPalette(darkPalette());
}

ThemePalette::~ThemePalette() {
    QGuiApplication::setPalette(previous_);
}

QString argb(const QColor& colour) {
    return colour.name(QColor::HexArgb);
}

// Binds a throwaway object's property to the role and reads the result, so the colour follows the
// palette in force at the call. The engine must already know the Lumid.Views module.
QColor stateColour(QQmlEngine& engine, const char* role) {
    QQmlComponent component(&engine);
    component.setData(
        QStringLiteral(
            "import QtQuick\nimport Lumid.Views\nQtObject { property color colour: StateColours.%1 }\n")
            .arg(QLatin1String(role))
            .toUtf8(),
        QUrl());
    const std::unique_ptr<QObject> colours(component.create());
    if (!colours) qFatal("no state colour %s: %s", role, qPrintable(component.errorString()));
    return colours->property("colour").value<QColor>();
}

bool showsLiterally(QQuickItem& text) {
    const QString held = text.property("text").toString();
    if (text.inherits("QQuickTextEdit")) {
        // A rich text edit gives its document back as HTML, and counts only the characters shown.
        return text.property("length").toInt() == held.length();
    }
    // Markup shown as such is laid out as the characters it stands for, not as the tags, entities and
    // image addresses it holds: a plain text laid out alike shows where it went.
    QQmlComponent component(qmlEngine(&text));
    component.setData("import QtQuick\nText { textFormat: Text.PlainText }\n", QUrl());
    std::unique_ptr<QQuickItem> plain(qobject_cast<QQuickItem*>(component.create()));
    if (!plain) qFatal("%s", qPrintable(component.errorString()));
    for (const char* property : {"font", "wrapMode", "elide", "maximumLineCount", "fontSizeMode",
                                 "minimumPixelSize", "width", "text"}) {
        // The layout settings are copied along with the text, so that a difference in size can
        // come only from how the text was read.
        plain->setProperty(property, text.property(property));
    }
    // "a<b>b</b>" read as markup is laid out as "ab", much narrower than its nine literal
    // characters. Implicit sizes are compared because the width was copied and would match anyway.
    return qAbs(plain->implicitWidth() - text.implicitWidth()) < 0.5 &&
           qAbs(plain->implicitHeight() - text.implicitHeight()) < 0.5;
}

LoopbackWebServer::LoopbackWebServer() : server_(std::make_unique<QTcpServer>()) {
    // No port is given, so the system picks a free one and address() reads it back.
    if (!server_->listen(QHostAddress::LocalHost)) qFatal("no loopback port for the web server");
    QObject::connect(server_.get(), &QTcpServer::newConnection, server_.get(), [this] {
        // One signal may stand for several waiting connections, so the queue is emptied.
        while (QTcpSocket* socket = server_->nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                // The request line can arrive in pieces; readyRead fires again when more comes.
                if (!socket->canReadLine()) return;
                // "GET /path HTTP/1.1"
                const QList<QByteArray> request = socket->readLine().trimmed().split(' ');
                // "GET /control HTTP/1.1" is noted as "control", without the slash, and a line
                // with no second word as an empty string.
                paths_.append(request.size() > 1 ? QString::fromUtf8(request.at(1)).mid(1) : QString());
                socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                // Closing waits until the reply has been written, and the disconnected signal then
                // deletes the socket.
                socket->disconnectFromHost();
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

LoopbackWebServer::~LoopbackWebServer() = default;

QString LoopbackWebServer::address(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1/%2").arg(server_->serverPort()).arg(path);
}

// Puts a rich text with an image of its own into the view and waits for that request, which shows
// that fetching works and that earlier texts had their chance. If it does not arrive in time, the
// list comes back without "control", so a caller can tell that the absence of other paths proves
// nothing.
QStringList LoopbackWebServer::pathsFetchedBy(QQuickView& view) {
    QQmlComponent component(view.engine());
    component.setData("import QtQuick\nText { textFormat: Text.RichText }\n", QUrl());
    std::unique_ptr<QQuickItem> control(qobject_cast<QQuickItem*>(component.create()));
    if (!control) qFatal("%s", qPrintable(component.errorString()));
    control->setParentItem(view.contentItem());
    control->setProperty("text", QStringLiteral("<img src=\"%1\">").arg(address(QStringLiteral("control"))));
    if (!waitFor([this] { return paths_.contains(QStringLiteral("control")); })) return paths_;
    // Requests made together may arrive a little out of order.
    QTest::qWait(100);
    return paths_;
}

// The condition is tested before any waiting, so one that already holds returns at once. Polling
// every 10 ms lets the wait run slightly past the limit.
bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs) return false;
        QTest::qWait(10);
    }
    return true;
}

namespace {
// The alias lets the C++ side reach the CardVisual through the root item. The size leaves 24
// pixels around a 312 by 197 card.
constexpr auto windowQml = R"(
import QtQuick
import Lumid.Views

Rectangle {
    property alias visual: visual
    width: 360
    height: 245
    color: system.window
    SystemPalette { id: system }
    CardVisual { id: visual; objectName: "visual"; anchors.centerIn: parent }
}
)";
}  // namespace

CardWindow::CardWindow() : view_(std::make_unique<QQuickView>()) {
    // Must come before the component is created, since its QML imports Lumid.Views.
    installViews(*view_->engine());
    QQmlComponent component(view_->engine());
    component.setData(windowQml, QUrl(QStringLiteral("qrc:/lumid-tests/CardWindow.qml")));
    auto* root = qobject_cast<QQuickItem*>(component.create());
    if (!root) qFatal("%s", qPrintable(component.errorString()));
    view_->setContent(component.url(), &component, root);
    // A borrowed pointer: the item belongs to the view's item tree, so it is valid as long as
    // `view_` is.
    visual_ = root->property("visual").value<QQuickItem*>();
    view_->show();
    // Grabbing the picture and sending mouse events need a window that is really on screen, so the
    // constructor waits for it.
    if (!QTest::qWaitForWindowExposed(view_.get())) qFatal("the test window is not exposed");
}

CardWindow::~CardWindow() = default;

QQuickItem* CardWindow::content() const {
    return visual_->property("content").value<QQuickItem*>();
}

void CardWindow::set(const char* property, const QVariant& value) {
    visual_->setProperty(property, value);
}

// The model is created on the first call and reused afterwards, so `art` counts only the first
// time; later calls change just the face.
CardFaceModel& CardWindow::showFace(const monitor::CardFace& face, ArtLookup art) {
    if (!model_) {
        model_ = std::make_unique<CardFaceModel>(std::move(art));
        // Without this the QML engine could take the model for its own and delete it, although
        // `model_` owns it.
        QQmlEngine::setObjectOwnership(model_.get(), QQmlEngine::CppOwnership);
    }
    model_->setFace(face);
    set("face", QVariant::fromValue(model_.get()));
    return *model_;
}

// Both the slot and the card inside it must be at rest. A slot without content counts as still.
bool CardWindow::waitUntilSettled() {
    return waitFor([this] {
        const QQuickItem* shown = content();
        const bool cardStill = !shown || !shown->property("moving").toBool();
        return visual_->property("settled").toBool() && cardStill;
    });
}

QPoint CardWindow::centreOf(const QQuickItem& item) const {
    return item.mapToScene(QPointF(item.width() / 2, item.height() / 2)).toPoint();
}

void CardWindow::click(QPoint at) {
    QTest::mouseClick(view_.get(), Qt::LeftButton, {}, at);
}

void CardWindow::hover(QPoint at) {
    // Qt Quick sees the pointer arrive with the move after the first one.
    QTest::mouseMove(view_.get(), at - QPoint(1, 1));
    QTest::mouseMove(view_.get(), at);
    // Gives the event loop time to deliver the hover before the test looks at the result.
    QTest::qWait(20);
}

// The picture is in device pixels: at a scale factor of 2 the 360 by 245 window gives 720 by 490.
// Reusing a name overwrites the earlier file.
QImage CardWindow::render(const QString& name) {
    const QImage image = view_->grabWindow();
    QDir().mkpath(QStringLiteral(LUMID_VIEWS_RENDER_DIR));
    image.save(QStringLiteral(LUMID_VIEWS_RENDER_DIR "/%1.png").arg(name));
    return image;
}

}  // namespace lumid::ui::views::test
