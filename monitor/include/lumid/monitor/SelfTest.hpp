#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lumid/monitor/SelfTestState.hpp"

namespace lumid::monitor {

// Asks the user for the card's PIN; nothing when the user cancels. The caller wipes the PIN after use.
using PINPrompt = std::function<std::optional<std::string>()>;

// The self test's probe on the token `tokenID` (as TokenWatcher lists it): finds the Auth identity
// through p11-kit, installs the CA certificates, checks the chain, then signs a random challenge with
// PKCS#1 v1.5 and with PSS and verifies both. Runs off the main thread; never throws.
SelfTestState probeSignature(std::string_view tokenID, const PINPrompt& askPIN);

}  // namespace lumid::monitor
