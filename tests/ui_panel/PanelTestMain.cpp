// The panel's tests run in a Qt event loop, with QSettings kept in a temporary home, in a time zone
// east of UTC and with German dates, so that local days and the user's date format are seen at work.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <QCoreApplication>
#include <QStandardPaths>

#include "TemporaryDirectory.hpp"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Before Qt looks at the environment: nothing here may reach the user's own settings.
    const lumid::TemporaryDirectory home("lumid-panel-home");
    setenv("HOME", home.path().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    setenv("TZ", "Europe/Belgrade", 1);
    tzset();
    unsetenv("LC_ALL");
    setenv("LANG", "C.UTF-8", 1);
    setenv("LC_TIME", "de_DE.UTF-8", 1);
    QStandardPaths::setTestModeEnabled(true);
    const QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
