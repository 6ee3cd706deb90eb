// The PIN views' tests run offscreen on Qt Quick's software renderer at twice the pixel density, over
// card monitors whose settings live in a temporary home.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QtQml/qqmlextensionplugin.h>
#include <QAccessible>
#include <QGuiApplication>
#include <QQuickStyle>
#include <QStandardPaths>

#include "TemporaryDirectory.hpp"

Q_IMPORT_QML_PLUGIN(Lumid_ViewsPlugin)

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    qputenv("QT_SCALE_FACTOR", "2");
    qputenv("LUMID_REDUCE_MOTION", "0");
    ::testing::InitGoogleTest(&argc, argv);
    // Before Qt looks at the environment: nothing here may reach the user's own settings.
    const lumid::TemporaryDirectory home("lumid-pin-views-home");
    setenv("HOME", home.path().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    QStandardPaths::setTestModeEnabled(true);
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    QAccessible::setActive(true);
    return RUN_ALL_TESTS();
}
