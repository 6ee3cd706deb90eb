// The settings' tests run offscreen on Qt Quick's software renderer, at twice the pixel density so the
// renders they leave in the build tree can be looked at closely.
#include <gtest/gtest.h>

#include <QtQml/qqmlextensionplugin.h>
#include <QAccessible>
#include <QFile>
#include <QGuiApplication>
#include <QQuickStyle>
#include <QTemporaryDir>

Q_IMPORT_QML_PLUGIN(Lumid_ViewsPlugin)
Q_IMPORT_QML_PLUGIN(Lumid_SettingsPlugin)

int main(int argc, char** argv) {
    // Two screens side by side (in device pixels), so a window can be seen to open on the pointer's.
    QTemporaryDir screens;
    const QString screenFile = screens.filePath(QStringLiteral("screens.json"));
    QFile file(screenFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(R"({"screens": [
            {"name": "left", "x": 0, "y": 0, "width": 1600, "height": 1000, "logicalDpi": 96, "dpr": 1},
            {"name": "right", "x": 1600, "y": 0, "width": 2400, "height": 1600, "logicalDpi": 96, "dpr": 1}]})") <
                                                0) {
        qFatal("no screen configuration");
    }
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(screenFile));
    qputenv("QT_QUICK_BACKEND", "software");
    qputenv("QT_SCALE_FACTOR", "2");
    ::testing::InitGoogleTest(&argc, argv);
    QGuiApplication app(argc, argv);
    // Closing the settings window hides it; the app lives on in its tray icon.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    QAccessible::setActive(true);
    return RUN_ALL_TESTS();
}
