#pragma once

#include <functional>
#include <string_view>

// The monitor library's log: syslog (journald) under the app's identifier, one category per line.
namespace lumid::monitor {

enum class LogLevel { info, error };

// Receives every log line of the monitor library with its category ("ca", ...). Called on the thread
// that logs; must not throw.
using LogSink = std::function<void(LogLevel level, std::string_view category, std::string_view message)>;

// Replaces the sink; an empty sink restores the default, which writes to syslog. Returns the previous
// sink so tests can put it back.
LogSink setLogSink(LogSink sink);

void log(LogLevel level, std::string_view category, std::string_view message);

}  // namespace lumid::monitor
