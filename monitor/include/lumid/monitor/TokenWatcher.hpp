#pragma once

#include <memory>
#include <string>
#include <vector>

namespace lumid::monitor {

// The identifiers of the tokens the system offers to applications right now.
class TokenWatcher {
public:
    virtual ~TokenWatcher() = default;
    // Never throws; an unreadable source gives an empty list. The card monitor calls it off the main
    // thread, one call at a time.
    virtual std::vector<std::string> tokenIDs() = 0;
};

// The prefix of our module's token identifiers: the app's identifier followed by ".token".
std::string tokenPrefix();

// The tokens of the PKCS#11 modules p11-kit has registered, read through p11-kit as browsers see them.
// Our module's token is "<app id>.token:<cardInstanceID>"; another module's "<module name>:<serial>".
std::unique_ptr<TokenWatcher> makeP11KitTokenWatcher();

}  // namespace lumid::monitor
