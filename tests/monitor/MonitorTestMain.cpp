// The monitor's tests run in a Qt event loop, with QSettings kept in a temporary home.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QStandardPaths>

#include "TemporaryDirectory.hpp"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Before Qt looks at the environment: nothing here may reach the user's own settings.
    const lumid::TemporaryDirectory home("lumid-monitor-home");
    setenv("HOME", home.path().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    QStandardPaths::setTestModeEnabled(true);
    const QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
