#pragma once

#include <string_view>

#include "lumid/base/Log.hpp"

namespace lumid::monitor {

using logging::LogLevel;
using logging::LogSink;
using logging::setLogSink;

// A log line of the app, under the app's identifier in the journal.
void appLog(LogLevel level, std::string_view category, std::string_view message);

}  // namespace lumid::monitor
