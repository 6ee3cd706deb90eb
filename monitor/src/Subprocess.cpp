/*
 * Finds programs and runs them as child processes, capturing what they print. A run wires the
 * child's output and error to two pipes, spawns it, then drains both pipes in one poll loop until
 * they reach end of file or the deadline passes. Only then is the child reaped and its status
 * translated. Reading both pipes together matters: a child blocked on one full pipe would never
 * finish writing to the other.
 */
#include "Subprocess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

extern char** environ;

namespace lumid::monitor {
namespace {

// Owns one descriptor, with -1 for none. Copying is deleted because two owners would close the
// same number twice.
class Fd {
public:
    Fd() = default;
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Fd read;
    Fd write;
    Pipe() {
        std::array<int, 2> fds{-1, -1};
        // Close-on-exec keeps these ends out of other programs started meanwhile; a stray copy of
        // a write end would hold back end of file.
        if (pipe2(fds.data(), O_CLOEXEC) != 0)
            throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
        read.reset(fds[0]);
        write.reset(fds[1]);
    }
};

class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
};

int exitStatusOf(int status) {
    // Follows the shell's convention: a normal exit with 3 gives 3, death by SIGKILL (9) gives
    // 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

std::optional<std::filesystem::path> findOnPath(const std::string& program) {
    if (program.find('/') != std::string::npos) {
        if (access(program.c_str(), X_OK) == 0) return std::filesystem::path(program);
        return std::nullopt;
    }
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const auto colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        // An empty entry means the current directory, so "/usr/bin::/bin" tries /usr/bin, then
        // ".", then /bin.
        const auto candidate =
            (dir.empty() ? std::filesystem::path(".") : std::filesystem::path(dir)) / program;
        std::error_code error;
        // The file type is checked too, since a searchable directory also passes X_OK.
        if (std::filesystem::is_regular_file(candidate, error) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

SubprocessResult runSubprocess(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
    if (argv.empty()) throw std::invalid_argument("runSubprocess: empty argv");
    Pipe out;
    Pipe err;
    SpawnActions actions;
    posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    // The duplicates at 1 and 2 do not inherit close-on-exec, so they survive into the program
    // while the original pipe ends close.
    posix_spawn_file_actions_adddup2(actions.get(), out.write.get(), 1);
    posix_spawn_file_actions_adddup2(actions.get(), err.write.get(), 2);
    // Every descriptor of the app is opened close-on-exec; this also keeps from the child one that a
    // library left inheritable, or that another thread opened before it could mark it.
    posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);

    std::vector<char*> args;
    // These pointers borrow from argv, which outlives the spawn call; the cast only satisfies its
    // signature.
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], actions.get(), nullptr, args.data(), environ);
    if (rc == ENOENT || rc == EACCES) throw ProgramNotFound(argv[0]);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    // The parent must drop its write ends, or the reads below would never see end of file even
    // after the child exits.
    out.write.reset();
    err.write.reset();

    SubprocessResult result;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::array<pollfd, 2> fds{pollfd{out.read.get(), POLLIN, 0}, pollfd{err.read.get(), POLLIN, 0}};
    std::array<std::string*, 2> into{&result.out, &result.err};
    bool timedOut = false;
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        // Each wait lasts at most a second, so 2500 ms left means a poll of 1000 ms, and the
        // narrowing to int cannot overflow.
        const int ready =
            poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) break;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                into[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // A negative descriptor is ignored by poll and ends the loop once both are
                // negative.
                fds[i].fd = -1;  // closed by the Pipe destructor
            }
        }
    }
    if (timedOut) kill(pid, SIGKILL);
    int status = 0;
    // Reaping also follows a kill, so no zombie stays behind; a wait interrupted by a signal is
    // repeated.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed at the deadline reports -1 rather than 137, which tells a timeout from a
    // SIGKILL sent by someone else.
    result.exitStatus = timedOut ? -1 : exitStatusOf(status);
    return result;
}

}  // namespace lumid::monitor
