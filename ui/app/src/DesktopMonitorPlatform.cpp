#include "DesktopMonitorPlatform.hpp"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "lumid/base/Log.hpp"
#include "lumid/card/PCSC.hpp"
#include "lumid/monitor/AppSettings.hpp"
#include "lumid/monitor/MUPCertificates.hpp"
#include "lumid/monitor/ModuleRegistration.hpp"
#include "lumid/ui/views/CardFaceModel.hpp"

namespace lumid::app {
namespace {

constexpr std::string_view logCategory = "registration";

// Registers our module for the user, logging what happened at each place.
void registerModule() {
    const auto module = monitor::pkcs11ModulePath(monitor::currentProgramDirectory());
    if (!module) {
        logging::log(logging::LogLevel::error, logCategory,
                     "PKCS#11 modul nije pronađen (ni pored programa ni u " +
                         monitor::installedPKCS11ModulePath().string() + ")");
        return;
    }
    const auto report = monitor::registerModuleForUser(*module);
    if (report.problem) {
        logging::log(logging::LogLevel::error, logCategory, *report.problem);
        return;
    }
    for (const auto& place : report.places) {
        const auto level =
            place.outcome == monitor::Outcome::failed ? logging::LogLevel::error : logging::LogLevel::info;
        logging::log(level, logCategory, monitor::describe(place));
    }
}

// p11-kit reads the user's module list when it is first used: our registration has to be in place
// before then, so the first poll registers the module and only then opens p11-kit. The CA
// installation follows the registration on the same thread: both write Chromium's NSS database, and
// the first to come creates it. The monitor polls off the main thread, one poll at a time, which keeps
// the start-up work off the UI thread.
class RegisteringTokenWatcher final : public monitor::TokenWatcher {
public:
    std::vector<std::string> tokenIDs() override {
        if (!watcher_) {
            try {
                registerModule();
            } catch (const std::exception& error) {
                logging::log(logging::LogLevel::error, logCategory, error.what());
            }
            // Logs its outcome and never fails.
            monitor::MUPCertificates::installAll();
            watcher_ = monitor::makeP11KitTokenWatcher();
        }
        return watcher_->tokenIDs();
    }

private:
    std::unique_ptr<monitor::TokenWatcher> watcher_;
};

}  // namespace

monitor::CardMonitor::Platform desktopMonitorPlatform(monitor::CardMonitor::SelfTestProbe probe) {
    monitor::CardMonitor::Platform platform;
    platform.readers = card::makePCSCSlotManager();
    platform.tokens = std::make_shared<RegisteringTokenWatcher>();
    platform.decodePhoto = ui::views::decodePhotoImage;
    platform.probeSignature = std::move(probe);
    return platform;
}

}  // namespace lumid::app
