#include "MonitorLog.hpp"

#include <syslog.h>

#include <mutex>

namespace lumid::monitor {

void appLog(LogLevel level, std::string_view category, std::string_view message) {
    // syslog keeps the identifier's pointer, so a literal.
    static std::once_flag opened;
    std::call_once(opened, [] { openlog(LUMID_APP_ID, LOG_PID, LOG_USER); });
    logging::log(level, category, message);
}

}  // namespace lumid::monitor
