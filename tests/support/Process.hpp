#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace lumid {

struct ProcessResult {
    int exitStatus = -1;
    std::string out;
    std::string err;
};

// Runs a program (found on PATH unless the name has a slash) to its end with `input` as its standard
// input (a few lines at most) and collects its output. `extraEnvironment` entries (NAME=value) add
// to the inherited environment or replace the variable of that name.
ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::vector<std::string>& extraEnvironment = {},
                         const std::string& input = {});

// A program that keeps running in the background (the virtual card); its standard output is read
// line by line so a test can wait for what it announces. Stopped with SIGTERM on destruction.
class BackgroundProcess {
public:
    explicit BackgroundProcess(const std::vector<std::string>& argv,
                               const std::vector<std::string>& extraEnvironment = {});
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    void signal(int signalNumber) const;
    // Waits for a line that starts with `prefix` and returns it; nothing on timeout or when the
    // program ended.
    std::optional<std::string> waitForLine(const std::string& prefix, std::chrono::milliseconds timeout);
    const std::string& output() const { return output_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int stdoutFd_ = -1;
    std::string output_;
    std::size_t consumed_ = 0;
};

}  // namespace lumid
