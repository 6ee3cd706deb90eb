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

// Where a program sits and where the module sits beside it, relative to a build tree or a prefix.
struct ModuleLayout {
    const char* name;
    fs::path programDirectory;
    fs::path moduleDirectory;
};

class PKCS11ModulePath : public testing::TestWithParam<ModuleLayout> {};

// A program finds the module of its own build tree or installation; elsewhere only the one at the
// build's installation path counts (absent in the test environment unless Lumid is installed).
TEST_P(PKCS11ModulePath, IsTheModuleBesideTheProgram) {
    const TemporaryDirectory root("lumid-layout");
    const fs::path programDirectory = root.path() / GetParam().programDirectory;
    const fs::path module = root.path() / GetParam().moduleDirectory / installedPKCS11ModulePath().filename();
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

// The installed layout comes from the same install directories the install rules use.
INSTANTIATE_TEST_SUITE_P(Layouts, PKCS11ModulePath,
                         testing::Values(ModuleLayout{"BuildTree", "cli", fs::path("token") / "pkcs11"},
                                         ModuleLayout{"Installed", LUMID_TEST_INSTALL_BINDIR,
                                                      fs::path(LUMID_TEST_INSTALL_LIBDIR) / "pkcs11"}),
                         [](const testing::TestParamInfo<ModuleLayout>& layout) { return layout.param.name; });

}  // namespace
}  // namespace lumid::monitor
