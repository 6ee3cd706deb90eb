// The settings' tests run offscreen on Qt Quick's software renderer, at twice the pixel density so the
// renders they leave in the build tree can be looked at closely.
#include <gtest/gtest.h>

#include <QtQml/qqmlextensionplugin.h>
#include <QAccessible>
#include <QGuiApplication>
#include <QQuickStyle>

Q_IMPORT_QML_PLUGIN(Lumid_ViewsPlugin)
Q_IMPORT_QML_PLUGIN(Lumid_SettingsPlugin)

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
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
