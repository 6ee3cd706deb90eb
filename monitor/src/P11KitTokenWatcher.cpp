#include <optional>

#include "P11Kit.hpp"
#include "lumid/monitor/TokenWatcher.hpp"

namespace lumid::monitor {
namespace {

// Keeps the modules loaded between polls (loading them on every poll would start and stop each module,
// and its reader threads, every 1.5 seconds) and loads them again when a registration changed, so a
// module registered while the app runs is seen at the next poll.
class P11KitTokenWatcher final : public TokenWatcher {
public:
    std::vector<std::string> tokenIDs() override {
        try {
            refreshModules();
            std::vector<std::string> ids;
            for (auto& token : p11kit::tokensOf(*modules_)) ids.push_back(std::move(token.id));
            return ids;
        } catch (const std::exception&) {
            return {};
        }
    }

private:
    void refreshModules() {
        auto current = p11kit::Registrations::now();
        if (modules_ && current == loadedFrom_) return;
        modules_.reset();
        // p11-kit reads its configuration afresh only when no module is loaded in the process: while
        // something else holds them (a self test), the old list comes back, and the next poll tries again.
        const bool fresh = p11kit::Modules::alive() == 0;
        modules_.emplace();
        loadedFrom_ = fresh ? std::optional(std::move(current)) : std::nullopt;
    }

    std::optional<p11kit::Modules> modules_;
    std::optional<p11kit::Registrations> loadedFrom_;
};

}  // namespace

std::string tokenPrefix() {
    return LUMID_APP_ID ".token";
}

std::unique_ptr<TokenWatcher> makeP11KitTokenWatcher() {
    return std::make_unique<P11KitTokenWatcher>();
}

}  // namespace lumid::monitor
