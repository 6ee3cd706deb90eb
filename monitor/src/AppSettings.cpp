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
    const fs::path name = installedPKCS11ModulePath().filename();
    // Programs of the build tree sit one level below its root, like the module's own folder; installed
    // ones in <prefix>/bin, from where the module is found without knowing the prefix.
    const fs::path candidates[] = {
        programDirectory / ".." / "token" / "pkcs11" / name,
        programDirectory / LUMID_PKCS11_DIR_FROM_BINDIR / name,
        installedPKCS11ModulePath(),
    };
    std::error_code error;
    for (const fs::path& candidate : candidates) {
        if (fs::is_regular_file(candidate, error)) return candidate.lexically_normal();
    }
    return std::nullopt;
}

fs::path currentProgramDirectory() {
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (error) return fs::current_path();
    return program.parent_path();
}

}  // namespace lumid::monitor
