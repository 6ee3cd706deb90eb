#pragma once

#include <functional>
#include <string_view>

namespace lumid::token {

enum class LogLevel { info, notice, error };

// Receives every log line of the token layer with its category ("token" or "pin"). Called on the
// thread that logs; must not throw.
using LogSink = std::function<void(LogLevel level, std::string_view category, std::string_view message)>;

// Replaces the sink; an empty sink restores the default, which writes to syslog. Returns the previous
// sink so tests can put it back.
LogSink setLogSink(LogSink sink);

void log(LogLevel level, std::string_view category, std::string_view message);

}  // namespace lumid::token
