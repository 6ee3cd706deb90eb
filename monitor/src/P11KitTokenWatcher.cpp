#include "P11Kit.hpp"
#include "lumid/monitor/TokenWatcher.hpp"

namespace lumid::monitor {
namespace {

// Keeps the modules loaded for its whole life: loading them on every poll would start and stop each
// module (and its reader threads) every 1.5 seconds.
class P11KitTokenWatcher final : public TokenWatcher {
public:
    std::vector<std::string> tokenIDs() override {
        try {
            std::vector<std::string> ids;
            for (auto& token : p11kit::tokensOf(modules_)) ids.push_back(std::move(token.id));
            return ids;
        } catch (const std::exception&) {
            return {};
        }
    }

private:
    p11kit::Modules modules_;
};

}  // namespace

std::string tokenPrefix() {
    return LUMID_APP_ID ".token";
}

std::unique_ptr<TokenWatcher> makeP11KitTokenWatcher() {
    return std::make_unique<P11KitTokenWatcher>();
}

}  // namespace lumid::monitor
