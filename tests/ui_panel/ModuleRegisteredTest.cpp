// Whether the user's p11-kit module file lets browsers load our module.
#include <gtest/gtest.h>

#include <fstream>

#include "TemporaryDirectory.hpp"
#include "lumid/monitor/ModuleRegistration.hpp"

namespace lumid::monitor {
namespace {

namespace fs = std::filesystem;

struct RegisteredCase {
    std::string name;
    // No value means the file is never written, while an empty string writes an empty file: the
    // NoFile and Empty cases.
    std::optional<std::string> moduleFile;  // its content, "@" standing for the temporary directory
    bool expected;
};

void PrintTo(const RegisteredCase& test, std::ostream* out) {
    *out << test.name;
}

class Registered : public ::testing::TestWithParam<RegisteredCase> {};

TEST_P(Registered, WhenTheModuleFileNamesAnExistingModule) {
    const TemporaryDirectory directory("lumid-panel-registration");
    const UserLocations locations{directory.path() / "home", directory.path() / "config"};
    // The temporary stream closes at the end of the statement, so the module is on disk before the
    // check runs.
    std::ofstream(directory.path() / "lumid-pkcs11.so") << "module";
    // A directory with a module-like name, so that NotAFile fails on the kind of entry and not
    // because the path is absent.
    fs::create_directories(directory.path() / "folder.so");
    if (const auto& content = GetParam().moduleFile) {
        std::string text = *content;
        // Only the first "@" is replaced, so a case can name the directory once.
        if (const auto at = text.find('@'); at != std::string::npos)
            text.replace(at, 1, directory.path().string());
        // An ofstream does not create missing folders; without this the write would fail silently
        // and the cases expecting false would pass for the wrong reason.
        fs::create_directories(locations.p11KitModuleFile().parent_path());
        std::ofstream(locations.p11KitModuleFile()) << text;
    }
    EXPECT_EQ(registeredWithP11Kit(locations), GetParam().expected);
}

// In RelativePath the ".." steps climb towards the root before the temporary directory's path is
// appended. Resolved against a working directory that is not too deep, the path would reach the
// existing module, so a check that merely opened it would wrongly answer true.
INSTANTIATE_TEST_SUITE_P(
    Files, Registered,
    ::testing::Values(
        RegisteredCase{"NoFile", std::nullopt, false},
        RegisteredCase{"ExistingModule", "# Lumid\nmodule: @/lumid-pkcs11.so\ncritical: no\n", true},
        RegisteredCase{"SpacesAroundThePath", "module:   @/lumid-pkcs11.so  \n", true},
        RegisteredCase{"ModuleGone", "module: @/gone.so\n", false},
        RegisteredCase{"NotAFile", "module: @/folder.so\n", false},
        // p11-kit takes a relative path from its own module directory, not from ours.
        RegisteredCase{"RelativePath", "module: ../../../../../../../../../../..@/lumid-pkcs11.so\n", false},
        RegisteredCase{"NoModuleLine", "critical: no\n", false}, RegisteredCase{"Empty", "", false}),
    [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace lumid::monitor
