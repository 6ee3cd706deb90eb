#pragma once

#include <stdlib.h>
#include <time.h>

#include <memory>
#include <string>

#include <QStandardPaths>

#include "TemporaryDirectory.hpp"

namespace lumid::ui::panel::test {

// Called before Qt looks at the environment: nothing here may reach the user's own settings, and the
// tests run in a time zone east of UTC with German dates, so that local days and the user's date format
// are seen at work. The returned home lives as long as the tests.
inline std::unique_ptr<TemporaryDirectory> isolatePanelTests(const std::string& homePrefix) {
    auto home = std::make_unique<TemporaryDirectory>(homePrefix);
    setenv("HOME", home->path().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    setenv("TZ", "Europe/Belgrade", 1);
    tzset();
    unsetenv("LC_ALL");
    setenv("LANG", "C.UTF-8", 1);
    setenv("LC_TIME", "de_DE.UTF-8", 1);
    QStandardPaths::setTestModeEnabled(true);
    return home;
}

}  // namespace lumid::ui::panel::test
