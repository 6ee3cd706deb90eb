// lumid: the desktop app. One instance per user; a later start shows the running one's panel.
#include <QtQml/qqmlextensionplugin.h>
#include <QApplication>
#include <QQuickWindow>
#include <cstdio>
#include <exception>

#include "AppShell.hpp"
#include "lumid/smartbox/DescriptorLimit.hpp"
#include "lumid/ui/shell/SingleInstance.hpp"

Q_IMPORT_QML_PLUGIN(Lumid_ViewsPlugin)
Q_IMPORT_QML_PLUGIN(Lumid_PanelPlugin)
Q_IMPORT_QML_PLUGIN(Lumid_SettingsPlugin)

int main(int argc, char** argv) {
    // Before any thread starts, so every part of the program sees the same limit.
    lumid::smartbox::raiseDescriptorLimit();
    // A few small windows of flat shapes, text and images: Qt Quick's software renderer draws them as
    // the tests render them, and spares the GPU driver's memory (over 60 MB with Mesa) while the app
    // waits in the tray. QT_QUICK_BACKEND still chooses another renderer.
    if (!qEnvironmentVariableIsSet("QT_QUICK_BACKEND"))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lumid"));
    QApplication::setApplicationVersion(QStringLiteral(LUMID_APP_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("rs.lumid.Lumid"));
    // The app lives in the tray: closing the panel or the settings never ends it.
    QApplication::setQuitOnLastWindowClosed(false);

    lumid::ui::shell::SingleInstance instance;
    if (!instance.claim()) return 0;

    try {
        lumid::app::AppShell shell(instance);
        return QApplication::exec();
    } catch (const std::exception& error) {
        // A wrong signing-service setting in the environment, or a panel that cannot be shown.
        std::fprintf(stderr, "lumid: %s\n", error.what());
        return 1;
    }
}
