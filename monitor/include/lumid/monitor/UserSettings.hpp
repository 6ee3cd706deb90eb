#pragma once

#include <QSettings>

namespace lumid::monitor {

// The user's Lumid settings (~/.config/lumid/lumid.conf). Named explicitly, so the app, its settings
// window and the command line read one file whatever names the running program gives itself.
QSettings userSettings();

}  // namespace lumid::monitor
