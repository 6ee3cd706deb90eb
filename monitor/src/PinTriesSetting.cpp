/*
 * Keeps one on/off choice in the user's settings, which reads as off until a value is stored.
 */
#include "lumid/monitor/PinTriesSetting.hpp"

#include "lumid/monitor/UserSettings.hpp"

namespace lumid::monitor {

namespace {

constexpr auto key = "pinTriesCheck";

}  // namespace

bool pinTriesCheck() {
    return userSettings().value(key, false).toBool();
}

void setPinTriesCheck(bool on) {
    userSettings().setValue(key, on);
}

}  // namespace lumid::monitor
