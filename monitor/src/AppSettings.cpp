#include "lumid/monitor/AppSettings.hpp"

#include <system_error>

namespace lumid::monitor {

namespace fs = std::filesystem;

const std::vector<PortalLink>& portalLinks() {
    static const std::vector<PortalLink> links = {
        {"eUprava", LUMID_PORTAL_EUPRAVA},
        {"eID portal", LUMID_PORTAL_EID},
        {"ePorezi", LUMID_PORTAL_EPOREZI},
    };
    return links;
}

fs::path installedPKCS11ModulePath() {
    return LUMID_INSTALLED_PKCS11_MODULE;
}

std::optional<fs::path> pkcs11ModulePath(const fs::path& programDirectory) {
    // Programs of the build tree sit one level below its root, like the module's own folder.
    const fs::path inBuildTree =
        (programDirectory / ".." / "token" / "pkcs11" / installedPKCS11ModulePath().filename())
            .lexically_normal();
    std::error_code error;
    if (fs::is_regular_file(inBuildTree, error)) return inBuildTree;
    if (fs::is_regular_file(installedPKCS11ModulePath(), error)) return installedPKCS11ModulePath();
    return std::nullopt;
}

fs::path currentProgramDirectory() {
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (error) return fs::current_path();
    return program.parent_path();
}

}  // namespace lumid::monitor
