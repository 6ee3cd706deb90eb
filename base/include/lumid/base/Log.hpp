#pragma once

#include <functional>
#include <string_view>

// The log of every library: syslog (journald), one category per line ("token", "pin", "ca", ...).
namespace lumid::logging {

enum class LogLevel { info, notice, error };

// Receives every log line with its category. Called on the thread that logs; must not throw.
using LogSink = std::function<void(LogLevel level, std::string_view category, std::string_view message)>;

// Replaces the sink; an empty sink restores the default, which writes to syslog under the identifier
// the program chose with openlog (or its name). Returns the previous sink so tests can put it back.
LogSink setLogSink(LogSink sink);

void log(LogLevel level, std::string_view category, std::string_view message);

}  // namespace lumid::logging
