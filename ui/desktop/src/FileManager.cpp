/*
 * Asks the desktop over D-Bus to show a file, and hands the folder to the caller's function when
 * that cannot be done. With no bus that function runs before the call returns, otherwise later
 * from the event loop, so whatever it captures must live until then.
 */
#include "lumid/ui/desktop/FileManager.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QFileInfo>
#include <QStringList>

namespace lumid::ui::desktop {

void showInFileManager(const QString& file, std::function<void(const QUrl&)> openFolder) {
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(file).absolutePath());
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolder(folder);
        return;
    }
    auto message = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                  "org.freedesktop.FileManager1", "ShowItems");
    // The second argument is a startup notification id, which Lumid does not use.
    message << QStringList{QUrl::fromLocalFile(file).toString()} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message));
    // The watcher deletes itself once answered, through deleteLater because its own signal is
    // still being delivered.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [watcher, folder, openFolder = std::move(openFolder)] {
                         if (watcher->isError()) openFolder(folder);
                         watcher->deleteLater();
                     });
}

}  // namespace lumid::ui::desktop
