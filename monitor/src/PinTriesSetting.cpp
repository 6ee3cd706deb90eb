#include "lumid/monitor/PinTriesSetting.hpp"

#include <QSettings>

namespace lumid::monitor {

namespace {

constexpr auto key = "pinTriesCheck";

// Named explicitly, so the app, its settings window and the command line read one file whatever
// names the running program gives itself.
QSettings userSettings() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, "lumid", "lumid");
}

}  // namespace

bool pinTriesCheck() {
    return userSettings().value(key, false).toBool();
}

void setPinTriesCheck(bool on) {
    userSettings().setValue(key, on);
}

}  // namespace lumid::monitor
