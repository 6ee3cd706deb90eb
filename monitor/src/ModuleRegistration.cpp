/*
 * Registers a PKCS#11 module with p11-kit, by writing a module file, and with the NSS databases of
 * Chromium and Firefox, by running modutil and certutil. UserLocations supplies the paths, and
 * each place yields its own PlaceResult, so a failure in one does not stop the others. The entry
 * points for the current user first settle whether anything can be done at all, and put the reason
 * in the report's problem field if not. Registering again is harmless: a place that already names
 * the same module is left as it is, and one that names another module is switched over.
 */
#include "lumid/monitor/ModuleRegistration.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "NSSDatabase.hpp"
#include "P11Kit.hpp"
#include "Subprocess.hpp"
#include "lumid/base/Files.hpp"

namespace lumid::monitor {
namespace fs = std::filesystem;

namespace {

std::string nssToolMissing(const std::string& program) {
    return "nije instaliran program " + program + " (paket libnss3-tools): sudo apt install libnss3-tools";
}

// "  a b \r\n" becomes "a b"; text made up of blanks alone becomes empty, since find_first_not_of
// then finds nothing.
std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// What `program` complained about, as one line, for "<program> nije uspeo: ...".
std::string toolFailure(const std::string& program, const SubprocessResult& result) {
    // Status -1 is reported as a timeout, whatever output there was.
    if (result.exitStatus == -1) return program + " nije završio na vreme";
    std::string text = trim(result.err.empty() ? result.out : result.err);
    // The prefixes are tried once each in this order, so "modutil: ERROR: bad token" shrinks to
    // "bad token". Without this the program's name would appear twice in the message.
    for (const std::string& prefix : {program + ": ", std::string("ERROR: ")}) {
        if (text.starts_with(prefix)) text.erase(0, prefix.size());
    }
    std::replace(text.begin(), text.end(), '\n', ' ');
    // A program that fails silently is still described, for example "certutil nije uspeo: izlazni
    // status 255".
    if (text.empty()) text = "izlazni status " + std::to_string(result.exitStatus);
    return program + " nije uspeo: " + text;
}

PlaceResult failure(std::string place, std::string message) {
    PlaceResult result;
    result.place = std::move(place);
    result.outcome = Outcome::failed;
    result.message = std::move(message);
    return result;
}

// ---- p11-kit

std::string p11KitFileContent(const fs::path& module) {
    return "# Lumid: PKCS#11 modul za srpsku ličnu kartu.\n"
           "# Ovu datoteku piše \"lumid-cli register-module\", a briše \"lumid-cli register-module "
           "--unregister\".\n"
           "module: " +
           module.string() +
           "\n"
           "critical: no\n";
}

// The value of `module:` in a p11-kit module file.
std::optional<fs::path> p11KitModuleOf(const std::string& content) {
    std::istringstream lines(content);
    std::string line;
    while (std::getline(lines, line)) {
        const std::string text = trim(line);
        // 7 is the length of "module:". The first such line wins, and comment lines cannot match
        // because they begin with '#'. A line with nothing after the colon gives an empty path,
        // not nullopt.
        if (text.rfind("module:", 0) == 0) return fs::path(trim(std::string_view(text).substr(7)));
    }
    return std::nullopt;
}

// Reads errno at the time of the call, so it must come before any other call that could change it.
std::system_error lastError(const std::string& what) {
    return std::system_error(errno, std::generic_category(), what);
}

// Writes `content` to a temporary file next to `file` and renames it over `file`.
void writeFileAtomically(const fs::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    // The temporary file has to be in the target's own directory, because rename cannot move a
    // file across file systems. mkostemp overwrites the XXXXXX in place, hence the modifiable
    // string.
    std::string temporary = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
    int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) throw lastError(file.parent_path().string());
    const auto fail = [&](const std::string& what) {
        // The error is built first because close and unlink may overwrite errno.
        const auto error = lastError(what);
        if (fd >= 0) close(fd);
        unlink(temporary.c_str());
        throw error;
    };
    // mkostemp creates the file with mode 0600; without this change other users could not read the
    // system-wide module file.
    if (fchmod(fd, 0644) != 0) fail(temporary);
    std::string_view rest = content;
    while (!rest.empty()) {
        const ssize_t n = write(fd, rest.data(), rest.size());
        // A signal can interrupt write before anything is written, and the same bytes are then
        // tried again. A short write is no error either: the loop drops the n bytes that were
        // written and goes on with the rest.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(temporary);
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // The data is flushed before the rename, so that a crash does not leave the final name
    // pointing at an incomplete file.
    if (fsync(fd) != 0) fail(temporary);
    const int closed = close(fd);
    // Marks the descriptor as gone before fail can run, since even a failed close must not be
    // followed by a second one.
    fd = -1;
    if (closed != 0) fail(temporary);
    if (rename(temporary.c_str(), file.c_str()) != 0) fail(file.string());
}

constexpr std::string_view p11KitPlace = "p11-kit";

// The system's module file, which root's programs read; nothing for other users.
std::optional<fs::path> systemP11KitModuleFile(const UserLocations& locations) {
    // fromEnvironment fills in this directory for an effective user of root, so an empty path is
    // the usual case for everyone else.
    if (locations.systemModuleDirectory.empty()) return std::nullopt;
    return locations.systemModuleDirectory / p11KitModuleFileName;
}

std::string systemP11KitPlace(const fs::path& file) {
    return std::string(p11KitPlace) + " " + file.parent_path().string();
}

// Compares the whole file, not just the module path: a file that names the same module but differs
// elsewhere is rewritten and counts as registered. The place name becomes the start of the line
// that describe prints.
PlaceResult registerWithP11Kit(const fs::path& module, std::string place, const fs::path& file) {
    PlaceResult result;
    result.place = std::move(place);
    result.module = module;
    const std::string wanted = p11KitFileContent(module);
    try {
        const auto existing = readWholeFile(file);
        if (existing && *existing == wanted) {
            result.outcome = Outcome::alreadyRegistered;
            return result;
        }
        // The old module path must be taken from the content before the file is overwritten, as it
        // is needed for the replaced outcome. A file with no "module:" line has no previous module
        // and ends as registered.
        const auto previous = existing ? p11KitModuleOf(*existing) : std::nullopt;
        writeFileAtomically(file, wanted);
        if (previous && *previous != module) {
            result.outcome = Outcome::replaced;
            result.previousModule = *previous;
        } else {
            result.outcome = Outcome::registered;
        }
    } catch (const std::exception& error) {
        return failure(result.place, "ne mogu da upišem " + file.string() + ": " + error.what());
    }
    return result;
}

PlaceResult unregisterFromP11Kit(std::string place, const fs::path& file) {
    PlaceResult result;
    result.place = std::move(place);
    std::error_code error;
    // fs::remove returns false without setting an error when the file does not exist, which
    // separates notRegistered from a real failure.
    const bool removed = fs::remove(file, error);
    if (error) return failure(result.place, "ne mogu da obrišem " + file.string() + ": " + error.message());
    result.outcome = removed ? Outcome::removed : Outcome::notRegistered;
    return result;
}

// ---- NSS

// modutil's exit status for "module not found in database".
constexpr int noSuchModuleStatus = 29;

// The "sql:" prefix makes the NSS tools use the cert9.db format, the same file that exists() looks
// for.
std::string sqlDatabase(const fs::path& directory) {
    return "sql:" + directory.string();
}

class NssDatabase {
public:
    explicit NssDatabase(fs::path directory) : directory_(std::move(directory)) {}

    bool exists() const { return fs::exists(directory_ / "cert9.db"); }

    // Creates an empty database with an empty password, as Chromium does.
    void create() const {
        // create_directories returns true when it made the directory, so the permissions of one
        // that was already there are left alone. A new one is open to its owner alone.
        if (fs::create_directories(directory_)) {
            fs::permissions(directory_, fs::perms::owner_all, fs::perm_options::replace);
        }
        run({"certutil", "-N", "-d", sqlDatabase(directory_), "--empty-password"});
    }

    // The library of the module named "Lumid", if the database has one. (`modutil -rawlist` would be
    // shorter to parse but loses the database when its path has a blank.)
    std::optional<fs::path> lumidLibrary() const {
        const auto result =
            runSubprocess({"modutil", "-dbdir", sqlDatabase(directory_), "-list", nssModuleName});
        // Either sign is enough, the exit status or the message text. This test has to precede the
        // general status check, or an absent module would be thrown as an error.
        if (result.exitStatus == noSuchModuleStatus ||
            result.err.find("not found in database") != std::string::npos) {
            return std::nullopt;
        }
        if (result.exitStatus != 0) throw std::runtime_error(toolFailure("modutil", result));
        std::istringstream lines(result.out);
        std::string line;
        constexpr std::string_view prefix = "Library file: ";
        while (std::getline(lines, line)) {
            // The rest of the line is taken untrimmed, so a library path with blanks survives.
            if (line.starts_with(prefix)) return fs::path(line.substr(prefix.size()));
        }
        // Throwing here keeps "present but unreadable" apart from "absent"; with nullopt,
        // registerInNss would go on to add a module whose name is already taken.
        throw std::runtime_error("modutil: no \"Library file\" for " + std::string(nssModuleName));
    }

    void add(const fs::path& module) const {
        // -force suppresses modutil's interactive prompts, which nobody could answer in a
        // subprocess.
        run({"modutil", "-dbdir", sqlDatabase(directory_), "-add", nssModuleName, "-libfile", module.string(),
             "-force"});
    }

    void remove() const {
        run({"modutil", "-dbdir", sqlDatabase(directory_), "-delete", nssModuleName, "-force"});
    }

private:
    // Turns each non-zero exit status into an exception, which registerInNss and unregisterFromNss
    // convert to a failed PlaceResult. lumidLibrary calls runSubprocess directly because one
    // non-zero status is a normal answer there.
    static SubprocessResult run(const std::vector<std::string>& argv) {
        auto result = runSubprocess(argv);
        if (result.exitStatus != 0) throw std::runtime_error(toolFailure(argv[0], result));
        return result;
    }

    fs::path directory_;
};

// A database that modutil must not write (a file of it is a link or another user's) is left alone.
std::optional<PlaceResult> skippedAsForeign(const fs::path& directory) {
    const auto foreign = foreignDatabaseFile(directory);
    if (!foreign) return std::nullopt;
    PlaceResult result;
    result.place = "NSS " + directory.string();
    result.outcome = Outcome::skipped;
    result.message = "preskočen, " + *foreign;
    return result;
}

// Brings one database to the wanted state: skip a foreign one, create a missing one if allowed,
// then look up the current library and add, replace or leave it. Exceptions do not leave the try
// block; they end up as a failed result for this place.
PlaceResult registerInNss(const fs::path& directory, const fs::path& module, bool createIfMissing) {
    // Checked before anything else, so a foreign database is neither queried nor changed.
    if (auto skipped = skippedAsForeign(directory)) return std::move(*skipped);
    PlaceResult result;
    result.place = "NSS " + directory.string();
    result.module = module;
    const NssDatabase database(directory);
    try {
        if (!database.exists()) {
            if (!createIfMissing) {
                result.outcome = Outcome::skipped;
                result.message =
                    "preskočen, profil nema NSS bazu (cert9.db); pokreni Firefox jednom sa tim profilom";
                return result;
            }
            database.create();
            result.databaseCreated = true;
        }
        const auto existing = database.lumidLibrary();
        // Paths are compared as written, so the same library reached through a symbolic link
        // counts as a different module and is replaced.
        if (existing && *existing == module) {
            result.outcome = Outcome::alreadyRegistered;
            return result;
        }
        if (!existing) {
            database.add(module);
            result.outcome = Outcome::registered;
            return result;
        }
        // modutil keeps one module per name, so the old one goes first; when the new one cannot be
        // added, the old one is put back.
        database.remove();
        try {
            database.add(module);
        } catch (const std::exception& error) {
            std::string message = error.what();
            try {
                database.add(*existing);
                message += "; ostaje prethodna registracija " + existing->string();
            } catch (const std::exception& restore) {
                message += "; ni prethodna registracija (" + existing->string() +
                           ") nije mogla da se vrati: " + restore.what();
            }
            // Putting the old module back does not make this a success: the outcome is failed
            // either way, and the message says which module, if any, remains.
            return failure(result.place, message);
        }
        result.previousModule = *existing;
        result.outcome = Outcome::replaced;
    } catch (const ProgramNotFound& missing) {
        // The text of ProgramNotFound is used as the program's name in the installation hint.
        return failure(result.place, nssToolMissing(missing.what()));
    } catch (const std::exception& error) {
        return failure(result.place, error.what());
    }
    return result;
}

PlaceResult unregisterFromNss(const fs::path& directory) {
    if (auto skipped = skippedAsForeign(directory)) return std::move(*skipped);
    PlaceResult result;
    result.place = "NSS " + directory.string();
    const NssDatabase database(directory);
    try {
        // The order matters: lumidLibrary runs modutil, which needs an existing database, so
        // existence is tested first.
        if (!database.exists() || !database.lumidLibrary()) {
            result.outcome = Outcome::notRegistered;
            return result;
        }
        database.remove();
        result.outcome = Outcome::removed;
    } catch (const ProgramNotFound& missing) {
        return failure(result.place, nssToolMissing(missing.what()));
    } catch (const std::exception& error) {
        return failure(result.place, error.what());
    }
    return result;
}

std::vector<fs::path> allFirefoxProfiles(const UserLocations& locations) {
    std::vector<fs::path> profiles;
    for (const auto& list : locations.firefoxProfileLists()) {
        for (auto& profile : firefoxProfileDirectories(list)) {
            // The same profile can be named in more than one profiles.ini, and without this check
            // its database would be handled twice and reported twice. The first occurrence sets
            // the order.
            if (std::find(profiles.begin(), profiles.end(), profile) == profiles.end())
                profiles.push_back(profile);
        }
    }
    return profiles;
}

// The NSS tool that is not on PATH, if one is missing.
std::optional<std::string> missingNssTool() {
    // Both tools are required up front, even for unregistering, which runs modutil alone. If both
    // are absent, modutil is the one named.
    for (const char* program : {"modutil", "certutil"}) {
        if (!findOnPath(program)) return program;
    }
    return std::nullopt;
}

// Calls action(directory, createIfMissing) for the Chromium database and then for each Firefox
// profile, and appends one result per call. With a tool missing, a single failure stands for all
// the databases and none is touched.
template <typename Action>
void forEachNssDatabase(const UserLocations& locations, std::vector<PlaceResult>& results,
                        bool reportNoProfiles, Action action) {
    if (const auto missing = missingNssTool()) {
        results.push_back(failure("NSS", nssToolMissing(*missing)));
        return;
    }
    // The Chromium database may be created when absent. Firefox profiles are passed false below,
    // and registering skips those that have no database yet.
    results.push_back(action(locations.chromiumDatabase(), true));
    const auto profiles = allFirefoxProfiles(locations);
    for (const auto& profile : profiles) results.push_back(action(profile, false));
    if (profiles.empty() && reportNoProfiles) {
        PlaceResult none;
        none.place = "Firefox";
        none.outcome = Outcome::skipped;
        none.message = "nije pronađen nijedan profil";
        results.push_back(none);
    }
}

// The current user's places, or why they are not known.
std::optional<UserLocations> currentUserLocations(RegistrationReport& report) {
    try {
        return UserLocations::fromEnvironment();
    } catch (const std::exception&) {
        // The exception is replaced by a fixed text for the user. Callers leave the list of places
        // empty in this case.
        report.problem = "Nije poznat korisnikov direktorijum (HOME)";
        return std::nullopt;
    }
}

}  // namespace

UserLocations UserLocations::fromEnvironment() {
    UserLocations locations;
    // An empty HOME counts as unset and leads to the password database, looked up by the real user
    // id.
    if (const char* home = std::getenv("HOME"); home && *home) {
        locations.home = home;
    } else if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) {
        locations.home = entry->pw_dir;
    } else {
        throw std::runtime_error("HOME is not set");
    }
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, as the XDG specification requires, and ~/.config is
    // used.
    locations.configHome =
        config && fs::path(config).is_absolute() ? fs::path(config) : locations.home / ".config";
    // The effective user id decides, since it governs whether the system directory can be written.
    // The variable overrides the p11-kit directory; set to an empty string, it leaves the path
    // empty and so turns the system place off.
    if (geteuid() == 0) {
        const char* system = std::getenv("LUMID_P11KIT_SYSTEM_MODULES");
        locations.systemModuleDirectory =
            system ? fs::path(system) : p11kit::systemModuleDirectories().front();
    }
    return locations;
}

fs::path UserLocations::p11KitModuleFile() const {
    return configHome / "pkcs11" / "modules" / p11KitModuleFileName;
}

fs::path UserLocations::chromiumDatabase() const {
    return home / ".pki" / "nssdb";
}

// The second path belongs to Firefox installed as a snap, which keeps its profiles under its own
// directory. Neither file has to exist, as firefoxProfileDirectories returns an empty list for an
// unreadable one.
std::vector<fs::path> UserLocations::firefoxProfileLists() const {
    return {home / ".mozilla" / "firefox" / "profiles.ini",
            home / "snap" / "firefox" / "common" / ".mozilla" / "firefox" / "profiles.ini"};
}

std::string describe(const PlaceResult& result) {
    std::string line = result.place + ": ";
    // Cases that break go on to the details after the switch; those that return are complete. A
    // replaced module in p11-kit gives "p11-kit: registrovan /new.so (umesto /old.so)".
    switch (result.outcome) {
        case Outcome::registered:
            line += "registrovan";
            break;
        case Outcome::replaced:
            line += "registrovan";
            break;
        case Outcome::alreadyRegistered:
            line += "već registrovan";
            break;
        case Outcome::removed:
            return line + "uklonjen";
        case Outcome::notRegistered:
            return line + "nije bio registrovan";
        case Outcome::skipped:
            return line + result.message;
        case Outcome::failed:
            return line + "greška: " + result.message;
    }
    // The prefix test also matches the system place, whose name is "p11-kit" followed by its
    // directory. NSS lines leave the module path out.
    if (result.place.starts_with(p11KitPlace)) line += " " + result.module.string();
    if (result.outcome == Outcome::replaced) line += " (umesto " + result.previousModule.string() + ")";
    if (result.databaseCreated) line += " (baza napravljena)";
    return line;
}

// The module is not checked here; registerModuleForUser does that first. Results come in a fixed
// order: the user's p11-kit file, the system one if there is one, then the NSS databases.
std::vector<PlaceResult> registerModule(const fs::path& module, const UserLocations& locations) {
    std::vector<PlaceResult> results;
    results.push_back(registerWithP11Kit(module, std::string(p11KitPlace), locations.p11KitModuleFile()));
    if (const auto system = systemP11KitModuleFile(locations))
        results.push_back(registerWithP11Kit(module, systemP11KitPlace(*system), *system));
    forEachNssDatabase(locations, results, true, [&](const fs::path& directory, bool createIfMissing) {
        return registerInNss(directory, module, createIfMissing);
    });
    return results;
}

std::vector<PlaceResult> unregisterModule(const UserLocations& locations) {
    std::vector<PlaceResult> results;
    results.push_back(unregisterFromP11Kit(std::string(p11KitPlace), locations.p11KitModuleFile()));
    if (const auto system = systemP11KitModuleFile(locations))
        results.push_back(unregisterFromP11Kit(systemP11KitPlace(*system), *system));
    // Passing false means that a user without Firefox profiles gets no line about it. The action
    // ignores its second argument because removal has no use for a new database.
    forEachNssDatabase(locations, results, false,
                       [](const fs::path& directory, bool) { return unregisterFromNss(directory); });
    return results;
}

RegistrationReport registerModuleForUser(const fs::path& module) {
    RegistrationReport report;
    // A module that cannot be loaded stops the work here, before any place has been written.
    report.problem = moduleProblem(module);
    if (report.problem) return report;
    if (const auto locations = currentUserLocations(report))
        report.places = registerModule(module, *locations);
    return report;
}

RegistrationReport unregisterModuleForUser() {
    RegistrationReport report;
    // There is no check of a module file, because removal goes by the file name and the module
    // name; it works even after the library itself has been deleted.
    if (const auto locations = currentUserLocations(report)) report.places = unregisterModule(*locations);
    return report;
}

std::vector<fs::path> firefoxProfileDirectories(const fs::path& profilesIni) {
    std::vector<fs::path> directories;
    const auto content = readWholeFile(profilesIni);
    if (!content) return directories;
    std::istringstream in(*content);

    const fs::path base = profilesIni.parent_path();
    // Collects the keys of the section being read. The optionals tell a missing key from an empty
    // or false one, which finish depends on.
    struct Section {
        bool isProfile = false;
        std::optional<std::string> path;
        std::optional<bool> relative;
    } section;
    const auto finish = [&] {
        if (section.isProfile && section.path && !section.path->empty()) {
            const fs::path path(*section.path);
            // Without IsRelative, the form of the path decides. With base
            // /home/u/.mozilla/firefox, "Path=ab.default" becomes
            // /home/u/.mozilla/firefox/ab.default, while "/data/ff" stays as it is.
            const bool relative = section.relative.value_or(!path.is_absolute());
            const fs::path directory = (relative ? base / path : path).lexically_normal();
            if (std::find(directories.begin(), directories.end(), directory) == directories.end()) {
                directories.push_back(directory);
            }
        }
        // Without the reset, a Path from one section would carry over into the next.
        section = Section{};
    };
    std::string line;
    while (std::getline(in, line)) {
        const std::string text = trim(line);
        if (text.empty() || text[0] == ';' || text[0] == '#') continue;
        if (text.front() == '[') {
            finish();
            // Accepts [Profile0], [Profile1] and so on. Keys of other sections are still read, but
            // finish discards them because isProfile is false.
            section.isProfile = text.rfind("[Profile", 0) == 0;
            continue;
        }
        // Splitting at the first '=' keeps later ones in the value, so "Path=a=b" gives "a=b".
        const auto equals = text.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = trim(std::string_view(text).substr(0, equals));
        const std::string value = trim(std::string_view(text).substr(equals + 1));
        if (key == "Path") section.path = value;
        if (key == "IsRelative") section.relative = value == "1";
    }
    // The last section has no header after it to close it, so it would be lost without this call.
    finish();
    return directories;
}

// With a system directory set, the system file alone is consulted, even if the user's own file
// exists. The answer is true when the file names an absolute path at which a regular file still
// exists; the library is not loaded.
bool registeredWithP11Kit(const UserLocations& locations) {
    const auto content =
        readWholeFile(systemP11KitModuleFile(locations).value_or(locations.p11KitModuleFile()));
    if (!content) return false;
    const auto module = p11KitModuleOf(*content);
    if (!module || !module->is_absolute()) return false;
    std::error_code error;
    return fs::is_regular_file(*module, error);
}

// Returns nullopt when the module can be registered, otherwise the reason as text for the user.
// The cheap file checks come first, since loading the library runs its initialisers in this
// process.
std::optional<std::string> moduleProblem(const fs::path& path) {
    std::error_code error;
    const auto status = fs::status(path, error);
    if (!fs::exists(status)) return "Modul ne postoji: " + path.string();
    if (!fs::is_regular_file(status)) return "Modul nije datoteka: " + path.string();
    // The p11-kit file is read line by line, so a line break in the path would cut the "module:"
    // value short and turn the remainder into a line of its own.
    if (path.string().find('\n') != std::string::npos)
        return "Putanja modula sadrži novi red: " + path.string();
    void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle) {
        // dlerror clears its message when read and may return null, so it is called once and the
        // pointer is tested before use.
        const char* reason = dlerror();
        return "Datoteka nije PKCS#11 modul: " + path.string() + " (" + (reason ? reason : "") + ")";
    }
    // The lookup is reduced to a bool because the address is of no use once dlclose has run.
    // C_GetFunctionList is the function through which PKCS#11 callers obtain all the others.
    const bool hasEntry = dlsym(handle, "C_GetFunctionList") != nullptr;
    dlclose(handle);
    if (!hasEntry) return "Datoteka nije PKCS#11 modul (nema C_GetFunctionList): " + path.string();
    return std::nullopt;
}

}  // namespace lumid::monitor
