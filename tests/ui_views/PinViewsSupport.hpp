#pragma once

#include <memory>
#include <ostream>

#include <QImage>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QString>

#include "lumid/ui/views/PinModel.hpp"
#include "lumid/ui/views/PinPrompt.hpp"

// Readable strings in assertion messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& texts, std::ostream* out) {
    *out << '[' << texts.join(QStringLiteral(", ")).toStdString() << ']';
}

namespace lumid::ui::views::test {

// A window on the platform's window colour showing one view of Lumid.Views, given by its QML type
// name, `width` wide and as tall as the view wants to be.
class ViewWindow final {
public:
    ViewWindow(const QString& type, int width, int minimumHeight = 0);
    ~ViewWindow();
    ViewWindow(const ViewWindow&) = delete;
    ViewWindow& operator=(const ViewWindow&) = delete;

    QQuickView& view() { return *view_; }
    QQuickItem& item() { return *item_; }
    template <class T = QQuickItem>
    T* find(const char* objectName) const {
        return item_->findChild<T*>(QString::fromLatin1(objectName));
    }

    void set(const char* property, const QVariant& value);
    void showModel(PinModel& model) { set("model", QVariant::fromValue(&model)); }
    // Clicks the middle of the item.
    void click(const QQuickItem& target);
    // Saves the window as renders/<name>.png in the build tree and returns the image.
    QImage render(const QString& name);

private:
    std::unique_ptr<QQuickView> view_;
    QQuickItem* item_ = nullptr;
};

// The PIN window for `prompt`, made in `engine` (it opens and closes with the prompt).
std::unique_ptr<QQuickWindow> makePinWindow(QQmlEngine& engine, PinPrompt& prompt);

// Saves any window as renders/<name>.png.
QImage renderWindow(QQuickWindow& window, const QString& name);

// Types `text` (ASCII) into the window's focused item, key by key.
void typeText(QWindow& window, const QString& text);

// The visible text of the item (a Text or Label), or of its child of that name.
QString textOf(const QQuickItem* item);

}  // namespace lumid::ui::views::test
