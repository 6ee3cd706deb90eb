#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lumid/base/SecretBytes.hpp"
#include "lumid/monitor/SelfTestState.hpp"

namespace lumid::monitor {

// What a probe found: the test's result and, when the PIN reached the card, the tries it has left.
struct ProbeResult {
    SelfTestState state;
    std::optional<int> triesLeft = std::nullopt;

    bool operator==(const ProbeResult&) const = default;
};

// Asks the user for the card's PIN; nothing when the user cancels.
using PINPrompt = std::function<std::optional<SecretBytes>()>;

// The self test's probe on the token `tokenID` (as TokenWatcher lists it): finds the Auth identity
// through p11-kit, installs the CA certificates, checks the chain, then signs a random challenge with
// PKCS#1 v1.5 and with PSS and verifies both. A PIN that is not 4 to 8 digits is refused before it
// reaches the module. Runs off the main thread; never throws.
ProbeResult probeSignature(std::string_view tokenID, const PINPrompt& askPIN);

}  // namespace lumid::monitor
