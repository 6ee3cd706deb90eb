/*
 * Starts a private X server and lays out a home folder, then hands out the environment and the
 * command prefix that point other programs at both. The constructor's order matters: the server
 * must report its number before DISPLAY can name it, and the folders must exist before they change
 * owner. switchesUser() alone decides whether root steps down, for the constructor and for
 * command(), so the home's owner and the programs' user agree.
 */
#include "DesktopSession.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

namespace lumid {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// nobody, and the program that runs a command as nobody with none of root's groups.
constexpr uid_t nobody = 65534;
// An absolute path, so the existence checks and the command built from it mean the same file
// whatever PATH says.
constexpr const char* setpriv = "/usr/bin/setpriv";

std::optional<fs::path> onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    const std::string directories = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= directories.size()) {
        // Without a further colon, find gives npos and min cuts it to the length, so the last
        // folder needs no case of its own. For "/a:/b" end is 2, then 5, and start becomes 6, past
        // the length, which ends the loop.
        const std::size_t end = std::min(directories.find(':', start), directories.size());
        const fs::path candidate = fs::path(directories.substr(start, end - start)) / program;
        std::error_code error;
        // With an error code, a folder that cannot be looked into counts as a miss instead of
        // throwing.
        if (fs::is_regular_file(candidate, error)) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

void giveToNobody(const fs::path& path) {
    // lchown changes a symbolic link itself, so a link in the home never passes on the file it
    // points to.
    if (lchown(path.c_str(), nobody, nobody) != 0) throw std::runtime_error("cannot give " + path.string() + " to nobody");
}

}  // namespace

bool DesktopSession::available() { return onPath("Xvfb").has_value(); }

bool DesktopSession::ordinaryUserAvailable() {
    return geteuid() != 0 || fs::exists(setpriv);
}

DesktopSession::DesktopSession(User user) : user_(user) {
    const auto xvfb = onPath("Xvfb");
    if (!xvfb) throw std::runtime_error("Xvfb is not installed (Debian package xvfb)");
    // Xvfb picks a free display and writes its number once it accepts clients. Without an -auth file
    // it takes every local client, also one of another user.
    display_ = std::make_unique<BackgroundProcess>(std::vector<std::string>{
        xvfb->string(), "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
    const auto number = display_->waitForLine("", 30s);
    if (!number) throw std::runtime_error("Xvfb did not start: " + display_->output());
    for (const char* directory : {"config", "data", "cache", "runtime"}) {
        fs::create_directories(home() / directory);
    }
    // Set explicitly because create_directories leaves the mode to the umask, while
    // XDG_RUNTIME_DIR must be open to its owner only.
    if (chmod((home() / "runtime").c_str(), 0700) != 0) throw std::runtime_error("cannot make the runtime folder private");
    if (switchesUser()) {
        if (!fs::exists(setpriv)) throw std::runtime_error(std::string("running as root without ") + setpriv);
        giveToNobody(home());
        // The iterator yields what is inside the home but not the home itself, hence the separate
        // call before it.
        for (const auto& entry : fs::recursive_directory_iterator(home())) giveToNobody(entry.path());
    }
    environment_ = {"DISPLAY=:" + *number,
                    "WAYLAND_DISPLAY=",
                    "QT_QPA_PLATFORM=xcb",
                    "HOME=" + home().string(),
                    "XDG_CONFIG_HOME=" + (home() / "config").string(),
                    "XDG_DATA_HOME=" + (home() / "data").string(),
                    "XDG_CACHE_HOME=" + (home() / "cache").string(),
                    "XDG_RUNTIME_DIR=" + (home() / "runtime").string(),
                    "LUMID_REDUCE_MOTION=1",
                    "LUMID_STATE_LOG=1",
                    // Run as root, the app would also register its module in the machine's p11-kit folder.
                    "LUMID_P11KIT_SYSTEM_MODULES="};
}

bool DesktopSession::switchesUser() const { return user_ == User::ordinary && geteuid() == 0; }

std::vector<std::string> DesktopSession::command(std::vector<std::string> command) const {
    // The numbers must stay equal to the constant nobody, to whom the home was given.
    if (switchesUser()) command.insert(command.begin(), {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"});
    return command;
}

bool DesktopSession::canRead(const fs::path& path) const {
    // setpriv replaces itself with the command, so the status is that of test in either case.
    return runProcess(command({"test", "-r", path.string()})).exitStatus == 0;
}

}  // namespace lumid
