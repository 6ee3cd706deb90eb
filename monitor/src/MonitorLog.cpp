#include "MonitorLog.hpp"

#include <syslog.h>

#include <mutex>
#include <utility>

namespace lumid::monitor {
namespace {

void writeToSyslog(LogLevel level, std::string_view category, std::string_view message) {
    // The identifier names the deliverable in the journal; syslog keeps the pointer, so a literal.
    static std::once_flag opened;
    std::call_once(opened, [] { openlog(LUMID_APP_ID, LOG_PID, LOG_USER); });
    syslog(level == LogLevel::error ? LOG_ERR : LOG_INFO, "[%.*s] %.*s", static_cast<int>(category.size()),
           category.data(), static_cast<int>(message.size()), message.data());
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
    const std::lock_guard lock(h.mutex);
    h.sink(level, category, message);
}

}  // namespace lumid::monitor
