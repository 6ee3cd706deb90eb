#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Process.hpp"
#include "TemporaryDirectory.hpp"

// Helpers of the registration tests: a temporary home, lumid-cli, and what modutil lists.
namespace lumid::registration {

namespace fs = std::filesystem;

inline const fs::path cliPath = LUMID_CLI_PATH;
inline const fs::path builtModule = LUMID_PKCS11_MODULE;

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

inline ProcessResult runCli(std::vector<std::string> args) {
    args.insert(args.begin(), cliPath.string());
    return runProcess(args);
}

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

// An empty NSS database, made the way the tests' Firefox profiles have theirs.
inline void createNssDatabase(const fs::path& directory) {
    fs::create_directories(directory);
    const auto result = runProcess({"certutil", "-N", "-d", "sql:" + directory.string(), "--empty-password"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
}

// One module of `modutil -list`, with the tokens of its slots.
struct ListedModule {
    std::string name;
    std::string library;
    std::vector<std::pair<std::string, std::string>> slotTokens;  // slot description, token label
};

inline std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The modules in the NSS database at `directory`, from `modutil -dbdir sql:DIR -list`.
inline std::vector<ListedModule> listNssModules(const fs::path& directory) {
    const auto result = runProcess({"modutil", "-dbdir", "sql:" + directory.string(), "-list"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    std::vector<ListedModule> modules;
    std::istringstream lines(result.out);
    std::string line;
    std::string slot;
    while (std::getline(lines, line)) {
        const std::string text = trimmed(line);
        const auto dot = text.find(". ");
        if (dot != std::string::npos && dot > 0 && text.find_first_not_of("0123456789") == dot) {
            modules.push_back(ListedModule{text.substr(dot + 2), {}, {}});
        } else if (modules.empty()) {
            continue;
        } else if (text.rfind("library name: ", 0) == 0) {
            modules.back().library = text.substr(14);
        } else if (text.rfind("slot: ", 0) == 0) {
            slot = text.substr(6);
        } else if (text.rfind("token: ", 0) == 0) {
            modules.back().slotTokens.emplace_back(slot, text.substr(7));
        }
    }
    return modules;
}

// The libraries of the modules named "Lumid" in that database.
inline std::vector<std::string> lumidLibraries(const fs::path& directory) {
    std::vector<std::string> libraries;
    for (const auto& module : listNssModules(directory)) {
        if (module.name == "Lumid") libraries.push_back(module.library);
    }
    return libraries;
}

inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace lumid::registration
