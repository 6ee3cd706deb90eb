#pragma once

#include <filesystem>

#include "lumid/monitor/CardMonitor.hpp"

namespace lumid::app {

// The card monitor's platform on this desktop: the readers through pcscd, the tokens through p11-kit
// after our module was registered for the user, photos decoded by Qt's image readers, and the self
// test's probe asking through `probe`.
monitor::CardMonitor::Platform desktopMonitorPlatform(monitor::CardMonitor::SelfTestProbe probe);

}  // namespace lumid::app
