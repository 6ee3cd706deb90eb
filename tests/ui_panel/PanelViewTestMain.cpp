// The panel's QML tests run offscreen on Qt Quick's software renderer at twice the pixel density, in a
// time zone east of UTC with German dates (as the model's tests), with the settings in a temporary home.
#include <gtest/gtest.h>
#include <QtQml/qqmlextensionplugin.h>
#include <QAccessible>
#include <QGuiApplication>
#include <QQuickStyle>

#include "PanelTestEnvironment.hpp"

Q_IMPORT_QML_PLUGIN(Lumid_ViewsPlugin)
Q_IMPORT_QML_PLUGIN(Lumid_PanelPlugin)

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    qputenv("QT_SCALE_FACTOR", "2");
    qputenv("LUMID_REDUCE_MOTION", "1");
    // The offscreen platform claims no pointer; the desktop has one, and the tooltips need hovering.
    qputenv("QT_QUICK_CONTROLS_HOVER_ENABLED", "1");
    ::testing::InitGoogleTest(&argc, argv);
    const auto home = lumid::ui::panel::test::isolatePanelTests("lumid-panel-view-home");
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationVersion(QStringLiteral("1.4.0"));
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    QAccessible::setActive(true);
    return RUN_ALL_TESTS();
}
