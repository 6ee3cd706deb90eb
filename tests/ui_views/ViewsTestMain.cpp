// The views' tests run offscreen on Qt Quick's software renderer, at twice the pixel density so the
// renders they leave in the build tree can be looked at closely.
#include <gtest/gtest.h>

#include <QtQml/qqmlextensionplugin.h>
#include <QAccessible>
#include <QGuiApplication>
#include <QQuickStyle>

Q_IMPORT_QML_PLUGIN(Lumid_ViewsPlugin)

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    qputenv("QT_SCALE_FACTOR", "2");
    // The tests choose motion per view; the desktop of whoever runs them does not count.
    qputenv("LUMID_REDUCE_MOTION", "0");
    ::testing::InitGoogleTest(&argc, argv);
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    QAccessible::setActive(true);
    return RUN_ALL_TESTS();
}
