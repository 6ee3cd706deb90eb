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
#include "TemporaryHome.hpp"

// Helpers of the registration tests: a temporary home, lumid-cli, and what modutil lists.
namespace lumid::registration {

namespace fs = std::filesystem;

inline const fs::path cliPath = LUMID_CLI_PATH;
inline const fs::path builtModule = LUMID_PKCS11_MODULE;

inline ProcessResult runCli(std::vector<std::string> args) {
    args.insert(args.begin(), cliPath.string());
    return runProcess(args);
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

}  // namespace lumid::registration
