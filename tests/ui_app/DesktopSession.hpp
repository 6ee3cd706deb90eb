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
    // Who runs the programs. p11-kit ignores a user's own module registrations for root, so a session
    // whose programs must see them is run by an ordinary user: as root, by nobody, who is given the home.
    enum class User { current, ordinary };

    // Throws std::runtime_error when Xvfb is missing or does not start, or when the home cannot be
    // given to its user.
    explicit DesktopSession(User user = User::current);

    // Whether Xvfb is on PATH.
    static bool available();
    // Whether programs can be run as an ordinary user here: as root only with setpriv.
    static bool ordinaryUserAvailable();

    const std::filesystem::path& home() const { return home_.path(); }
    // The environment for `lumid` on this display, observed through the lines LUMID_STATE_LOG prints.
    const std::vector<std::string>& environment() const { return environment_; }
    // `command` as the session's user.
    std::vector<std::string> command(std::vector<std::string> command) const;
    // Whether the session's user can read the file `path` (and search every folder above it).
    bool canRead(const std::filesystem::path& path) const;

private:
    bool switchesUser() const;

    const User user_;
    TemporaryDirectory home_{"lumid-desktop"};
    std::unique_ptr<BackgroundProcess> display_;
    std::vector<std::string> environment_;
};

}  // namespace lumid
