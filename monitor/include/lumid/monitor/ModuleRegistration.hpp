#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Registering the PKCS#11 module for the current user: p11-kit's user module directory, Chromium's
// NSS database and every Firefox profile's NSS database. Used by `lumid-cli register-module` and, at
// start-up, by the desktop app. No Qt: it only writes files and runs NSS's tools.
namespace lumid::monitor {

// The name of the module in the NSS databases.
inline constexpr const char* nssModuleName = "Lumid";
// The file name in p11-kit's module directory.
inline constexpr const char* p11KitModuleFileName = "lumid.module";

// Where the user's configuration lives.
struct UserLocations {
    std::filesystem::path home;
    std::filesystem::path configHome;  // $XDG_CONFIG_HOME when absolute, otherwise ~/.config
    // p11-kit reads no user configuration in programs that run as root, so root's registration also
    // goes to the system's module directory: this one. Empty for every other user.
    std::filesystem::path systemModuleDirectory = {};

    // From HOME (or the password database) and XDG_CONFIG_HOME; for root, the system's module
    // directory is p11-kit's (/etc/pkcs11/modules), or $LUMID_P11KIT_SYSTEM_MODULES when that is set
    // (empty: none).
    static UserLocations fromEnvironment();

    std::filesystem::path p11KitModuleFile() const;  // <configHome>/pkcs11/modules/lumid.module
    std::filesystem::path chromiumDatabase() const;  // ~/.pki/nssdb
    std::vector<std::filesystem::path> firefoxProfileLists() const;  // profiles.ini files, present or not
};

enum class Outcome {
    registered,         // newly added
    replaced,           // there was a registration of another path; now ours
    alreadyRegistered,  // nothing to do
    removed,            // --unregister removed it
    notRegistered,      // --unregister found nothing
    skipped,            // a place that cannot or must not take the module: a profile without a database,
                        // a database with a file that is a link or another user's
    failed,
};

// What happened at one place: p11-kit, or one NSS database.
struct PlaceResult {
    std::string place;  // "p11-kit", "NSS /home/ana/.pki/nssdb"
    Outcome outcome = Outcome::failed;
    std::filesystem::path module;          // the registered module (registered, replaced, alreadyRegistered)
    std::filesystem::path previousModule;  // replaced: the path it pointed at before
    bool databaseCreated = false;          // the NSS database was created for the registration
    std::string message;                   // failed, skipped: why (Serbian)
};

// The line lumid-cli prints for a result (Serbian).
std::string describe(const PlaceResult& result);

inline bool allSucceeded(const std::vector<PlaceResult>& results) {
    for (const auto& result : results) {
        if (result.outcome == Outcome::failed) return false;
    }
    return true;
}

// What registering or unregistering for the user of this process did.
struct RegistrationReport {
    std::optional<std::string> problem;  // why no place was tried: an unusable module, no home (Serbian)
    std::vector<PlaceResult> places;     // one result per place, in the order they were tried

    bool succeeded() const { return !problem && allSucceeded(places); }
};

// Checks `module` (moduleProblem) and registers it in the places of the user this process runs for
// (UserLocations::fromEnvironment). A place that fails is reported in the result, never thrown, and
// does not keep the others from being tried.
RegistrationReport registerModuleForUser(const std::filesystem::path& module);

// Removes the registration from the places of the user this process runs for.
RegistrationReport unregisterModuleForUser();

// Registers `module` (an absolute path to an existing file) everywhere; each place is attempted even
// when an earlier one failed. Running it again changes nothing; a registration of another path is
// replaced.
std::vector<PlaceResult> registerModule(const std::filesystem::path& module, const UserLocations& locations);

// Removes the registration everywhere; places without one report notRegistered.
std::vector<PlaceResult> unregisterModule(const UserLocations& locations);

// The directories of the Firefox profiles that `profilesIni` lists (in order, without duplicates);
// nothing when the file does not exist.
std::vector<std::filesystem::path> firefoxProfileDirectories(const std::filesystem::path& profilesIni);

// Whether the p11-kit module file this user's programs read (for root, the one in the system's module
// directory) names an existing file by an absolute path: what p11-kit, and through it the browsers,
// need to load the module. Only reads that one file.
bool registeredWithP11Kit(const UserLocations& locations);

// Why `path` cannot be registered (does not exist, not a file, not a PKCS#11 module), in Serbian;
// nothing when it can.
std::optional<std::string> moduleProblem(const std::filesystem::path& path);

}  // namespace lumid::monitor
