/*
 * Starts programs with posix_spawnp and talks to them through pipes. runProcess feeds the input,
 * collects both output streams until they end and only then reaps the child, while
 * BackgroundProcess keeps a program running and searches its standard output line by line. Both
 * build on the same helpers for spawning, polling reads and waiting for the exit.
 */
#include "Process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <stdexcept>

extern char** environ;

namespace lumid {

namespace {

struct Pipe {
    std::array<int, 2> fds{-1, -1};
    Pipe() {
        // Close-on-exec keeps the pipe ends out of the children; adddup2 makes copies on 0, 1 and
        // 2 that do survive.
        if (pipe2(fds.data(), O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    }
};

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment, int outFd,
            int errFd, int inFd = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (inFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, inFd, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    if (errFd >= 0) posix_spawn_file_actions_adddup2(&actions, errFd, 2);

    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // An extra NAME=value replaces the inherited NAME: programs read the first one they find.
    const auto overridden = [&](std::string_view entry) {
        // The "=" is part of the name compared, so an extra "PATH=x" does not displace an
        // inherited "PATHEXT=y".
        const auto name = entry.substr(0, entry.find('=') + 1);
        return std::any_of(extraEnvironment.begin(), extraEnvironment.end(),
                           [&](const std::string& extra) { return extra.starts_with(name); });
    };
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) {
        if (!overridden(*e)) env.push_back(*e);
    }
    for (const auto& e : extraEnvironment) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);

    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
    return pid;
}

// Appends what is readable now (after waiting up to `timeoutMs`); false at end of file.
bool readSome(int fd, std::string& into, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    // A timeout counts as "still open", so the caller has to call again.
    if (poll(&p, 1, timeoutMs) <= 0) return true;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    into.append(buffer, static_cast<std::size_t>(n));
    return true;
}

int waitExit(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by signal is reported the way shells do: SIGTERM, 15, gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::vector<std::string>& extraEnvironment, const std::string& input) {
    Pipe in;
    Pipe out;
    Pipe err;
    const pid_t pid = spawn(argv, extraEnvironment, out.fds[1], err.fds[1], in.fds[0]);
    close(in.fds[0]);
    close(out.fds[1]);
    // The parent must drop its copies of the write ends, or the reads below would never see end of
    // file.
    close(err.fds[1]);
    // Small inputs (a few lines) fit the pipe, so writing them all first cannot block. A program that
    // ends without reading them is not an error here: its output tells.
    static const bool pipeSignalIgnored = signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)pipeSignalIgnored;
    if (!input.empty()) (void)!write(in.fds[1], input.data(), input.size());
    // Gives the child end of file on its standard input, even when there was no input.
    close(in.fds[1]);
    ProcessResult result;
    bool outOpen = true;
    bool errOpen = true;
    while (outOpen || errOpen) {
        // Both pipes are drained in turn; reading one to its end first could block a child that
        // has filled the other.
        if (outOpen) outOpen = readSome(out.fds[0], result.out, 10);
        if (errOpen) errOpen = readSome(err.fds[0], result.err, 10);
    }
    close(out.fds[0]);
    close(err.fds[0]);
    result.exitStatus = waitExit(pid);
    return result;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv,
                                     const std::vector<std::string>& extraEnvironment) {
    Pipe out;
    // With -1 the child keeps the test's own standard error.
    pid_ = spawn(argv, extraEnvironment, out.fds[1], -1);
    close(out.fds[1]);
    stdoutFd_ = out.fds[0];
}

BackgroundProcess::~BackgroundProcess() {
    kill(pid_, SIGTERM);
    // Waits without a limit, so the program has to end on SIGTERM. Its output pipe stays open
    // until then.
    waitExit(pid_);
    close(stdoutFd_);
}

void BackgroundProcess::signal(int signalNumber) const {
    kill(pid_, signalNumber);
}

std::optional<std::string> BackgroundProcess::waitForLine(const std::string& prefix,
                                                          std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // `consumed_` persists between calls, so each line is examined once; lines skipped here
        // are not found by a later call with another prefix. An unfinished line stays in `output_`
        // until its newline arrives.
        for (auto end = output_.find('\n', consumed_); end != std::string::npos;
             end = output_.find('\n', consumed_)) {
            const std::string line = output_.substr(consumed_, end - consumed_);
            consumed_ = end + 1;
            if (line.rfind(prefix, 0) == 0) return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        // Waits at most 100 ms at a time, then checks for lines and the deadline again. End of
        // file also gives none.
        if (!readSome(stdoutFd_, output_, static_cast<int>(std::min<long>(left.count(), 100))))
            return std::nullopt;
    }
}

}  // namespace lumid
