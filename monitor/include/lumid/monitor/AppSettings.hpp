#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumid::monitor {

struct PortalLink {
    std::string label;
    std::string address;
};

// eUprava, eID portal and ePorezi, in this order (build settings).
const std::vector<PortalLink>& portalLinks();

// The PKCS#11 module browsers should load: the one of the build tree a program in `programDirectory`
// belongs to, else the one installed beside it (`<prefix>/bin/../<libdir>/pkcs11/`), else the one at
// the build's installation path; absent when none exists.
std::optional<std::filesystem::path> pkcs11ModulePath(const std::filesystem::path& programDirectory);

// Where installing puts the module.
std::filesystem::path installedPKCS11ModulePath();

// The directory of the running program.
std::filesystem::path currentProgramDirectory();

}  // namespace lumid::monitor
