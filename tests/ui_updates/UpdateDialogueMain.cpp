// The update dialogue's tests run offscreen on Qt Quick's software renderer at twice the pixel density,
// with QSettings and saved packages in directories of their own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QtQml/qqmlextensionplugin.h>
#include <QGuiApplication>
#include <QQuickStyle>
#include <QStandardPaths>

#include "TemporaryDirectory.hpp"

Q_IMPORT_QML_PLUGIN(Lumid_ViewsPlugin)
Q_IMPORT_QML_PLUGIN(Lumid_SettingsPlugin)

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const lumid::TemporaryDirectory home("lumid-update-dialogue-home");
    const lumid::TemporaryDirectory temporary("lumid-update-dialogue-tmp");
    setenv("HOME", home.path().c_str(), 1);
    setenv("TMPDIR", temporary.path().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("QT_QUICK_BACKEND", "software", 1);
    setenv("QT_SCALE_FACTOR", "2", 1);
    QStandardPaths::setTestModeEnabled(true);
    QGuiApplication app(argc, argv);
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    return RUN_ALL_TESTS();
}
