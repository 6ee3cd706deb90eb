#pragma once

namespace lumid::monitor {

// The user's "pinTriesCheck" setting: whether every card read also asks the card for the PIN tries
// left. Kept with QSettings in the user's configuration (~/.config/lumid/lumid.conf); an absent or
// unreadable value reads as false.
bool pinTriesCheck();
void setPinTriesCheck(bool on);

}  // namespace lumid::monitor
