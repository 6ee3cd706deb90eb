#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "TemporaryDirectory.hpp"

// A temporary home for tests of what programs write for the user, and small file helpers.
namespace lumid {

namespace fs = std::filesystem;

// Sets an environment variable (or removes it) for the lifetime of the object.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
        if (const char* old = getenv(name_.c_str())) old_ = old;
        set(value);
    }
    ~ScopedEnvironment() { set(old_); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    void set(const std::optional<std::string>& value) const {
        if (value) {
            setenv(name_.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }
    std::string name_;
    std::optional<std::string> old_;
};

// A new directory that HOME points at while the object lives, with XDG_CONFIG_HOME unset; removed at
// the end. The programs the tests start inherit it.
class TemporaryHome {
public:
    TemporaryHome()
        : directory_("lumid-registration"),
          home_("HOME", directory_.path().string()),
          xdg_("XDG_CONFIG_HOME", std::nullopt) {}

    const fs::path& path() const { return directory_.path(); }
    fs::path chromiumDatabase() const { return path() / ".pki" / "nssdb"; }
    fs::path p11KitFile() const { return path() / ".config" / "pkcs11" / "modules" / "lumid.module"; }

private:
    TemporaryDirectory directory_;
    ScopedEnvironment home_;
    ScopedEnvironment xdg_;
};

inline std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

inline void writeText(const fs::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace lumid
