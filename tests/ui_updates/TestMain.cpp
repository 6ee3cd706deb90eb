// The updater's tests run in a Qt event loop, with QSettings and temporary files kept in directories of
// their own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QStandardPaths>

#include "TemporaryDirectory.hpp"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Before Qt looks at the environment: nothing here may reach the user's own settings, and the
    // packages the updater saves land where the tests can look for them.
    const lumid::TemporaryDirectory home("lumid-updates-home");
    const lumid::TemporaryDirectory temporary("lumid-updates-tmp");
    setenv("HOME", home.path().c_str(), 1);
    setenv("TMPDIR", temporary.path().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    QStandardPaths::setTestModeEnabled(true);
    const QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
