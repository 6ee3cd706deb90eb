#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Process.hpp"
#include "TemporaryDirectory.hpp"

namespace lumid {

// What `lumid` needs to run as a user would meet it, without touching the real user's files: a virtual
// X display (Xvfb, no tray host) and a home of its own with private XDG folders. Shared by the app's
// end-to-end test and its benchmark.
class DesktopSession {
public:
    // Throws std::runtime_error when Xvfb is missing or does not start.
    DesktopSession();

    // Whether Xvfb is on PATH.
    static bool available();

    const std::filesystem::path& home() const { return home_.path(); }
    // The environment for `lumid` on this display, observed through the lines LUMID_STATE_LOG prints.
    const std::vector<std::string>& environment() const { return environment_; }

private:
    TemporaryDirectory home_{"lumid-desktop"};
    std::unique_ptr<BackgroundProcess> display_;
    std::vector<std::string> environment_;
};

}  // namespace lumid
