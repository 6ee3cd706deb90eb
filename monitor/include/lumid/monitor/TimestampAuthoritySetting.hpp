#pragma once

#include <string>

namespace lumid::monitor {

// The user's "timestampAuthority" setting: the address of the RFC 3161 timestamp authority PDF
// signatures ask for a timestamp (B-T). Kept with QSettings in the user's configuration
// (~/.config/lumid/lumid.conf); absent or empty: signatures carry no timestamp.
std::string timestampAuthority();
void setTimestampAuthority(const std::string& address);

}  // namespace lumid::monitor
