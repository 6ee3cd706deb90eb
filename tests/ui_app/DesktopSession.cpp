#include "DesktopSession.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <stdexcept>

#include <sys/stat.h>

namespace lumid {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::optional<fs::path> onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    const std::string directories = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= directories.size()) {
        const std::size_t end = std::min(directories.find(':', start), directories.size());
        const fs::path candidate = fs::path(directories.substr(start, end - start)) / program;
        std::error_code error;
        if (fs::is_regular_file(candidate, error)) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace

bool DesktopSession::available() { return onPath("Xvfb").has_value(); }

DesktopSession::DesktopSession() {
    const auto xvfb = onPath("Xvfb");
    if (!xvfb) throw std::runtime_error("Xvfb is not installed (Debian package xvfb)");
    // Xvfb picks a free display and writes its number once it accepts clients.
    display_ = std::make_unique<BackgroundProcess>(std::vector<std::string>{
        xvfb->string(), "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
    const auto number = display_->waitForLine("", 30s);
    if (!number) throw std::runtime_error("Xvfb did not start: " + display_->output());
    for (const char* directory : {"config", "data", "cache", "runtime"}) {
        fs::create_directories(home() / directory);
    }
    if (chmod((home() / "runtime").c_str(), 0700) != 0) throw std::runtime_error("cannot make the runtime folder private");
    environment_ = {"DISPLAY=:" + *number,
                    "WAYLAND_DISPLAY=",
                    "QT_QPA_PLATFORM=xcb",
                    "HOME=" + home().string(),
                    "XDG_CONFIG_HOME=" + (home() / "config").string(),
                    "XDG_DATA_HOME=" + (home() / "data").string(),
                    "XDG_CACHE_HOME=" + (home() / "cache").string(),
                    "XDG_RUNTIME_DIR=" + (home() / "runtime").string(),
                    "LUMID_REDUCE_MOTION=1",
                    "LUMID_STATE_LOG=1"};
}

}  // namespace lumid
