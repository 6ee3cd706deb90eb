/*
 * Hands each log line to one process-wide sink, which is syslog until another is set. A single
 * mutex guards both replacing the sink and calling it, so lines reach it one at a time and a swap
 * waits for a running call to end.
 */
#include "lumid/base/Log.hpp"

#include <syslog.h>

#include <mutex>
#include <utility>

namespace lumid::logging {
namespace {

void writeToSyslog(LogLevel level, std::string_view category, std::string_view message) {
    const int priority = level == LogLevel::error    ? LOG_ERR
                         : level == LogLevel::notice ? LOG_NOTICE
                                                     : LOG_INFO;
    // The views need not end in a zero byte, hence the explicit lengths. The text is passed as
    // arguments, so a percent sign in it is not read as a format.
    syslog(LOG_USER | priority, "[%.*s] %.*s", static_cast<int>(category.size()), category.data(),
           static_cast<int>(message.size()), message.data());
}

struct SinkHolder {
    std::mutex mutex;
    LogSink sink = writeToSyslog;
};

SinkHolder& holder() {
    static SinkHolder instance;
    return instance;
}

}  // namespace

LogSink setLogSink(LogSink sink) {
    auto& h = holder();
    const std::lock_guard lock(h.mutex);
    return std::exchange(h.sink, sink ? std::move(sink) : LogSink{writeToSyslog});
}

void log(LogLevel level, std::string_view category, std::string_view message) {
    auto& h = holder();
    // Held while the sink runs, so a sink must not log or replace the sink itself: the mutex is
    // not recursive.
    const std::lock_guard lock(h.mutex);
    h.sink(level, category, message);
}

}  // namespace lumid::logging
