/*
 * Installs a fixed list of CA certificates, shipped as .cer files, into the NSS database under the
 * user's home directory. The path of the resource directory and that of the database travel
 * together in Places, so a caller can use the standard ones or supply its own. Each certificate is
 * read, compared with its pinned SHA-256 fingerprint and parsed before the database is opened. The
 * result is either a bool, telling a new entry from one already there, or a CAError, and both are
 * turned into Serbian text for the log.
 */
#include "lumid/monitor/MUPCertificates.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "CAFingerprints.hpp"
#include "MonitorLog.hpp"
#include "NSSDatabase.hpp"
#include "lumid/base/Files.hpp"
#include "lumid/base/SHA256.hpp"
#include "lumid/card/detail/Protocol.hpp"
#include "lumid/monitor/AppSettings.hpp"

namespace lumid::monitor::MUPCertificates {
namespace {

namespace fs = std::filesystem;

std::optional<Bytes> readFile(const fs::path& file) {
    const auto content = readWholeFile(file);
    // An empty file still yields a value, an empty Bytes, so installOne reports it as a
    // fingerprint mismatch and not as missing.
    if (!content) return std::nullopt;
    return Bytes(content->begin(), content->end());
}

// Lower-case output matters because installOne compares the strings exactly, so the pinned
// fingerprints must be lower-case hex as well.
std::string sha256Hex(const Bytes& content) {
    std::string hex = toHex(sha256(content));
    std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return std::tolower(c); });
    return hex;
}

// $HOME, else the password database's entry; empty when neither names an absolute directory.
fs::path homeDirectory() {
    if (const char* home = std::getenv("HOME"); home && fs::path(home).is_absolute()) return home;
    const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when it has no suggestion, and 16384 bytes are used then. A buffer that
    // is still too small makes getpwuid_r fail, which ends in the empty path below.
    std::string buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384, '\0');
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        fs::path(found->pw_dir).is_absolute()) {
        return found->pw_dir;
    }
    return {};
}

// Programs of the build tree sit one level below its root, next to resources/.
fs::path caDirectory(const fs::path& programDirectory) {
    // For programs in /src/build/bin this gives /src/build/resources/ca. The normalisation is
    // purely textual, so symbolic links are not resolved.
    const fs::path inBuildTree = (programDirectory / ".." / "resources" / "ca").lexically_normal();
    std::error_code error;
    // The error_code overload keeps an unreadable or absent path from throwing; it counts as no
    // directory and the installed location is used.
    if (fs::is_directory(inBuildTree, error)) return inBuildTree;
    return LUMID_INSTALLED_CA_DIR;
}

}  // namespace

const std::vector<CAEntry>& caList() {
    // The list order is the order of installation, root before intermediate. Each name is also the
    // stem of the .cer file and the name passed to the database.
    static const std::vector<CAEntry> list = {
        {"MUPRootCA4", resources::caRootSHA256},
        {"MUPGradjaniCA4", resources::caIntermediateSHA256},
    };
    return list;
}

std::vector<std::filesystem::path> caFiles(const Places& places) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : caList()) files.push_back(places.resourceDirectory / (entry.resourceName + ".cer"));
    return files;
}

bool shipsTestCA() {
    return resources::caIsTestCA;
}

Places Places::standard() {
    const fs::path home = homeDirectory();
    // An unknown home stays an empty path; appending to it would give the relative ".pki/nssdb",
    // which depends on the working directory.
    return {caDirectory(currentProgramDirectory()), home.empty() ? fs::path() : home / ".pki" / "nssdb"};
}

std::string CAError::errorDescription() const {
    switch (kind) {
        case Kind::missing:
            return resourceName + ".cer nije u aplikaciji";
        case Kind::pinMismatch:
            return resourceName + ".cer ne odgovara očekivanom otisku";
        case Kind::invalid:
            return resourceName + ".cer nije ispravan sertifikat";
        case Kind::keychain:
            return resourceName + ": Keychain greška " + std::to_string(status);
    }
    return resourceName;
}

// Returns true for a certificate that was added and false for one already present. An NSSError
// becomes a CAError that carries its code; other exceptions pass through to the caller, and
// installAll catches them per entry.
std::variant<bool, CAError> installOne(const std::string& resourceName, const std::string& fingerprint,
                                       const Places& places) {
    const auto content = readFile(places.resourceDirectory / (resourceName + ".cer"));
    if (!content) return CAError{CAError::Kind::missing, resourceName};
    // The pin is checked before parsing, so the parser gets just the bytes that match the expected
    // fingerprint.
    if (sha256Hex(*content) != fingerprint) return CAError{CAError::Kind::pinMismatch, resourceName};
    if (!card::detail::parseCertificate(*content)) return CAError{CAError::Kind::invalid, resourceName};
    try {
        NSSDatabase database(places.database);
        return database.addCertificate(*content, resourceName);
    } catch (const NSSError& error) {
        return CAError{CAError::Kind::keychain, resourceName, error.code()};
    }
}

std::string outcomeText(const std::variant<bool, CAError>& outcome) {
    if (const auto* error = std::get_if<CAError>(&outcome)) return error->errorDescription();
    return std::get<bool>(outcome) ? "instaliran" : "već postoji";
}

void installAll(const Places& places) {
    if (shipsTestCA()) appLog(LogLevel::notice, "ca", testCANotice);
    for (const auto& entry : caList()) {
        try {
            const auto outcome = installOne(entry.resourceName, entry.fingerprint, places);
            appLog(std::holds_alternative<CAError>(outcome) ? LogLevel::error : LogLevel::info, "ca",
                   entry.resourceName + ": " + outcomeText(outcome));
        } catch (const std::exception& error) {
            // Only running out of memory or OpenSSL failing gets here; the next entry still runs.
            appLog(LogLevel::error, "ca", entry.resourceName + ": " + error.what());
        }
    }
}

}  // namespace lumid::monitor::MUPCertificates
