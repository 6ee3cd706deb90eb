/*
 * Builds a fresh per-user settings object in the platform's native format on each call.
 */
#include "lumid/monitor/UserSettings.hpp"

namespace lumid::monitor {

QSettings userSettings() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, "lumid", "lumid");
}

}  // namespace lumid::monitor
