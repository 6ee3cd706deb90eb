#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumid::monitor {

struct SubprocessResult {
    int exitStatus = -1;  // 128 + signal when killed; -1 when it ran out of time
    std::string out;
    std::string err;
};

// The program named in argv[0] was not found on PATH (or could not be started at all).
class ProgramNotFound : public std::runtime_error {
public:
    explicit ProgramNotFound(const std::string& program) : std::runtime_error(program) {}
};

// The full path of `program` on PATH, if it is there and executable.
std::optional<std::filesystem::path> findOnPath(const std::string& program);

// Runs argv (no shell; argv[0] is looked up on PATH unless it has a slash) with standard input from
// /dev/null and the current environment, collects its output and waits for its end. The program
// inherits no descriptor of the app beyond its standard input, output and error. A program still
// running after `timeout` is killed.
SubprocessResult runSubprocess(const std::vector<std::string>& argv,
                               std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace lumid::monitor
