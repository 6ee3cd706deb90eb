#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QColor>
#include <QImage>
#include <QPalette>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QString>
#include <QStringList>
#include <QTcpServer>

#include "lumid/monitor/CardHolder.hpp"
#include "lumid/ui/views/CardFaceModel.hpp"

namespace lumid::ui::views::test {

// A holder as the back shows it: all eight fields, `longValue` as the street when given.
monitor::CardHolder sampleHolder(const std::optional<std::string>& longValue = std::nullopt);
// A drawn head-and-shoulders photo, JPEG-encoded as the card carries it.
Bytes samplePhoto();
// Art standing in for a municipality's picture.
QImage sampleArt();

struct FaceOptions {
    std::string holderName = "JELENA PETROVIĆ";
    bool holder = true;
    bool photo = true;
    std::optional<std::string> longValue;
};
monitor::CardFace sampleFace(const FaceOptions& options = {});
FaceOptions named(std::string holderName);
FaceOptions withoutHolder(bool photo = true);
FaceOptions withLongValue(std::string value);

QPalette darkPalette();

// The dark palette (or the default one) for the application while it lives.
class ThemePalette final {
public:
    explicit ThemePalette(bool dark);
    ~ThemePalette();
    ThemePalette(const ThemePalette&) = delete;
    ThemePalette& operator=(const ThemePalette&) = delete;

private:
    const QPalette previous_;
};

// A colour as drawn, "#aarrggbb": colours that went through a QML property keep only 8 bits a channel.
QString argb(const QColor& colour);

// The colour of a state colour role ("red", "orange", "green", "secondary") as `engine` draws it now.
QColor stateColour(QQmlEngine& engine, const char* role);

// A window with a CardVisual centred on the platform's window colour.
class CardWindow final {
public:
    CardWindow();
    ~CardWindow();
    CardWindow(const CardWindow&) = delete;
    CardWindow& operator=(const CardWindow&) = delete;

    QQuickView& view() { return *view_; }
    QQuickItem& visual() { return *visual_; }
    // The content of the slot (PresentCard, InsertCardHint or EmptySlot).
    QQuickItem* content() const;
    template <class T = QObject>
    T* find(const char* objectName) const {
        return visual_->findChild<T*>(QString::fromLatin1(objectName));
    }

    void set(const char* property, const QVariant& value);
    // Shows a face; the model lives as long as the window. Without art the front shows the guilloche.
    CardFaceModel& showFace(const monitor::CardFace& face, ArtLookup art = {});
    bool waitUntilSettled();
    // The centre of `item` in window coordinates.
    QPoint centreOf(const QQuickItem& item) const;
    void click(QPoint at);
    void hover(QPoint at);
    // Saves the window as renders/<name>.png in the build tree and returns the image.
    QImage render(const QString& name);

private:
    // The model outlives the view that shows it.
    std::unique_ptr<CardFaceModel> model_;
    std::unique_ptr<QQuickView> view_;
    QQuickItem* visual_ = nullptr;
};

// Whether the text item (Text, Label or TextEdit) shows its text as the characters it holds, not as
// markup.
bool showsLiterally(QQuickItem& text);

// A web server on the loopback interface that only notes the paths asked for, to tell whether a view
// fetched something a text pointed it at.
class LoopbackWebServer final {
public:
    LoopbackWebServer();
    ~LoopbackWebServer();
    LoopbackWebServer(const LoopbackWebServer&) = delete;
    LoopbackWebServer& operator=(const LoopbackWebServer&) = delete;

    // "http://127.0.0.1:<port>/<path>".
    QString address(const QString& path) const;
    // The paths `view` asked for so far. Known once a text shown as markup in the view has fetched
    // its own image ("control"), which comes last: any other text would have fetched by then.
    QStringList pathsFetchedBy(QQuickView& view);

private:
    std::unique_ptr<QTcpServer> server_;
    QStringList paths_;
};

// Waits for `condition` while the event loop runs; false when it did not come within `timeoutMs`.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 5000);

}  // namespace lumid::ui::views::test
