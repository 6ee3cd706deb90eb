#include "lumid/monitor/AppSettings.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "TemporaryDirectory.hpp"

namespace lumid::monitor {
namespace {

namespace fs = std::filesystem;

TEST(PortalLinks, AreEUpravaEIDAndEPoreziInThisOrder) {
    const auto& links = portalLinks();
    ASSERT_EQ(links.size(), 3U);
    EXPECT_EQ(links[0].label, "eUprava");
    EXPECT_EQ(links[1].label, "eID portal");
    EXPECT_EQ(links[2].label, "ePorezi");
    for (const auto& link : links) EXPECT_TRUE(link.address.starts_with("https://")) << link.label;
}

// A program of the build tree finds the module built beside it; elsewhere only the installed one
// counts (absent in the test environment unless Lumid is installed).
TEST(PKCS11ModulePath, IsTheBuildTreesModuleForItsPrograms) {
    const TemporaryDirectory tree("lumid-build-tree");
    const fs::path programDirectory = tree.path() / "cli";
    const fs::path module = tree.path() / "token" / "pkcs11" / installedPKCS11ModulePath().filename();
    fs::create_directories(programDirectory);
    fs::create_directories(module.parent_path());

    const auto installed = fs::is_regular_file(installedPKCS11ModulePath())
                               ? std::optional<fs::path>(installedPKCS11ModulePath())
                               : std::nullopt;
    EXPECT_EQ(pkcs11ModulePath(programDirectory), installed);
    std::ofstream(module) << "module";
    EXPECT_EQ(pkcs11ModulePath(programDirectory), module);
    // A directory of that name is not a module.
    fs::remove(module);
    fs::create_directory(module);
    EXPECT_EQ(pkcs11ModulePath(programDirectory), installed);
}

}  // namespace
}  // namespace lumid::monitor
