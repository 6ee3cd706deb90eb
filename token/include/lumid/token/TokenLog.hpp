#pragma once

#include "lumid/base/Log.hpp"

// The token layer logs under the categories "token" and "pin", without naming itself: it runs inside
// the programs that load the module, whose syslog identifier it leaves alone.
namespace lumid::token {

using logging::log;
using logging::LogLevel;
using logging::LogSink;
using logging::setLogSink;

}  // namespace lumid::token
