/*
 * Keeps one address as text in the user's settings; it is trimmed when read, not when stored, and
 * is empty until set.
 */
#include "lumid/monitor/TimestampAuthoritySetting.hpp"

#include "lumid/monitor/UserSettings.hpp"

namespace lumid::monitor {

namespace {

constexpr auto key = "timestampAuthority";

}  // namespace

std::string timestampAuthority() {
    return userSettings().value(key, QString()).toString().trimmed().toStdString();
}

void setTimestampAuthority(const std::string& address) {
    userSettings().setValue(key, QString::fromStdString(address));
}

}  // namespace lumid::monitor
