// The panel's tests run in a Qt event loop, with QSettings kept in a temporary home, in a time zone
// east of UTC and with German dates, so that local days and the user's date format are seen at work.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "PanelTestEnvironment.hpp"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const auto home = lumid::ui::panel::test::isolatePanelTests("lumid-panel-home");
    const QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
