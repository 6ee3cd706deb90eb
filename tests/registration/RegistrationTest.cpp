// lumid-cli register-module in a temporary home: p11-kit's module file, Chromium's NSS database and the
// NSS databases of Firefox profiles. The module must not reach pcscd here (these tests do not hold the
// virtual reader), so PCSCLITE_CSOCK_NAME points nowhere for every program they start.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "RegistrationHome.hpp"

namespace lumid::registration {
namespace {

// An empty `part` matches any text, so a check made with an empty expected message would pass
// without testing anything.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Everything below `root`: paths, sizes and contents of files (the NSS databases are small), to check
// that a refused command changed nothing.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    // Keyed by path relative to `root` and kept sorted by the map, so two snapshots compare equal
    // whatever order the directory iterator returns. Permissions and timestamps are not recorded;
    // a test that cares about those has to check them itself.
    std::map<std::string, std::string> entries;
    // The iterator does not descend into symbolic links to directories by default, so only what
    // really lies under `root` is walked.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const auto relative = fs::relative(entry.path(), root).string();
        // Directories get the marker "<dir>" instead of contents. This way a command that creates
        // or removes an empty directory also makes the snapshots differ.
        entries[relative] = entry.is_regular_file() ? readText(entry.path()) : "<dir>";
    }
    return entries;
}

// GoogleTest builds a new fixture object for each test, so each one starts with its own temporary
// home and the environment settings below. Tests rely on that: several expect first-time output,
// such as a Chromium database being created, which a shared home would spoil.
class RegisterModule : public ::testing::Test {
protected:
    // The directory of this path does not exist either, so a program that tries the PC/SC socket
    // fails to connect instead of reaching a running daemon and its readers.
    ScopedEnvironment noPcscd_{"PCSCLITE_CSOCK_NAME", "/nonexistent/lumid-registration-tests/pcscd.comm"};
    // Run as root, the registration would also write the machine's p11-kit module directory.
    ScopedEnvironment noSystemModules_{"LUMID_P11KIT_SYSTEM_MODULES", ""};
    TemporaryHome home_;

    fs::path firefoxDirectory() const { return home_.path() / ".mozilla" / "firefox"; }
};

// ---- p11-kit's module file

struct P11KitLocation {
    // Becomes the last part of the generated test name, so it may hold only letters, digits and
    // underscores and must be unique within the suite.
    const char* name;
    // No value stands for the variable having no value at all. A value beginning with "/" gets the
    // home's path put in front by the test; one without the slash is handed over unchanged.
    std::optional<std::string> xdgConfigHome;  // relative to the home; "/" first: as is
    const char* expectedDirectory;             // relative to the home
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// the struct. Without it a failing case would be printed as raw bytes.
void PrintTo(const P11KitLocation& location, std::ostream* out) {
    *out << location.name;
}

class P11KitFile : public RegisterModule, public ::testing::WithParamInterface<P11KitLocation> {};

TEST_P(P11KitFile, NamesTheModuleInTheUsersConfigDirectory) {
    const auto& location = GetParam();
    // The home's path is known only at run time, while parameters are fixed at start-up, so the
    // absolute path is put together here. "/xdg config" becomes "<home>/xdg config", and the
    // module file is then expected in "<home>/xdg config/pkcs11/modules". The space also checks
    // that paths are not split.
    std::optional<std::string> xdg;
    if (location.xdgConfigHome) {
        xdg = location.xdgConfigHome->starts_with("/") ? (home_.path().string() + *location.xdgConfigHome)
                                                       : *location.xdgConfigHome;
    }
    // Set before the command starts, because the child process takes its environment at launch,
    // and kept until the test body ends.
    const ScopedEnvironment environment("XDG_CONFIG_HOME", xdg);

    const auto result = runCli({"register-module"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;

    const fs::path directory = home_.path() / location.expectedDirectory;
    const fs::path file = directory / "lumid.module";
    ASSERT_TRUE(fs::is_regular_file(file)) << result.out;
    const auto lines = linesOf(readText(file));
    // Counting whole lines instead of searching the text makes both a duplicate line and a path
    // with something appended to it fail.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "module: " + builtModule.string()), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "critical: no"), 1);
    // Only comments, blank lines and the two settings may appear. An option added to the written
    // file fails here until it is allowed on purpose.
    for (const auto& line : lines) {
        EXPECT_TRUE(line.empty() || line[0] == '#' || line.starts_with("module: ") || line == "critical: no")
            << line;
    }
    // Exactly 0644 is expected: the owner writes, everybody reads. A file written under a
    // temporary name and then renamed would otherwise keep the tighter mode such files often have.
    EXPECT_EQ(fs::status(file).permissions(), fs::perms(0644));
    // No temporary file left next to it.
    EXPECT_EQ(std::distance(fs::directory_iterator(directory), fs::directory_iterator()), 1);
    // The p11-kit line comes before those for the NSS databases; other tests index the output with
    // `at(0)` and depend on the same order.
    EXPECT_EQ(linesOf(result.out).front(), "p11-kit: registrovan " + builtModule.string());
}

// The first and third case expect the same directory: an unset variable and an unusable one must
// both fall back to ".config" in the home. Only the second moves the file elsewhere.
INSTANTIATE_TEST_SUITE_P(
    Locations, P11KitFile,
    ::testing::Values(
        P11KitLocation{"NoXdgConfigHome", std::nullopt, ".config/pkcs11/modules"},
        P11KitLocation{"XdgConfigHome", "/xdg config", "xdg config/pkcs11/modules"},
        // A relative XDG_CONFIG_HOME is invalid and ignored, as the XDG base directory rules say.
        P11KitLocation{"RelativeXdgConfigHomeIgnored", "relative/xdg", ".config/pkcs11/modules"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// ---- NSS databases

enum class ProfileKind { relative, absolute, withoutDatabase, snap };

// One profile for each way a profile can be reached or left out. Three of them get a database;
// `withoutDatabase` is listed in profiles.ini but must be skipped, and must not be given a
// database.
struct FirefoxProfiles {
    fs::path relative;         // ~/.mozilla/firefox/abc.default-release, IsRelative=1
    fs::path absolute;         // ~/elsewhere/work profile, IsRelative=0
    fs::path withoutDatabase;  // ~/.mozilla/firefox/new.profile: never started
    fs::path snap;             // ~/snap/firefox/common/.mozilla/firefox/snap.default
};

// profiles.ini in the usual place and in the snap's, as Firefox writes them.
FirefoxProfiles makeFirefoxProfiles(const fs::path& home) {
    // The usual folder and the snap's each have a profiles.ini of their own, so the command has to
    // read both to find all four profiles.
    const fs::path firefox = home / ".mozilla" / "firefox";
    const fs::path snapFirefox = home / "snap" / "firefox" / "common" / ".mozilla" / "firefox";
    FirefoxProfiles profiles{firefox / "abc.default-release", home / "elsewhere" / "work profile",
                             firefox / "new.profile", snapFirefox / "snap.default"};
    // The sections are deliberately out of numeric order: Profile1 stands before Profile0, and the
    // tests expect the output in the order of the file. The Install and General sections are not
    // profiles and must produce no output line. Lines end in CRLF here and in plain LF in the
    // snap's file, so a parser that keeps the "\r" would look for a directory that does not exist.
    writeText(firefox / "profiles.ini",
              "[Install4F96D1932A9F858E]\r\nDefault=abc.default-release\r\nLocked=1\r\n\r\n"
              "[Profile1]\r\nName=work\r\nIsRelative=0\r\nPath=" +
                  profiles.absolute.string() +
                  "\r\n\r\n"
                  "[Profile0]\r\nName=default-release\r\nIsRelative=1\r\nPath=abc.default-release\r\nDefault="
                  "1\r\n\r\n"
                  "[Profile2]\r\nName=new\r\nIsRelative=1\r\nPath=new.profile\r\n\r\n"
                  "[General]\r\nStartWithLastProfile=1\r\nVersion=2\r\n");
    writeText(
        snapFirefox / "profiles.ini",
        "[Profile0]\nName=default\nIsRelative=1\nPath=snap.default\nDefault=1\n\n[General]\nVersion=2\n");
    createNssDatabase(profiles.relative);
    createNssDatabase(profiles.absolute);
    createNssDatabase(profiles.snap);
    // The directory exists and holds a file, but no cert9.db. That tells a profile without a
    // database apart from a profile whose directory is gone.
    fs::create_directories(profiles.withoutDatabase);
    writeText(profiles.withoutDatabase / "times.json", "{}");
    return profiles;
}

// The databases that take the module.
std::vector<fs::path> databases(const TemporaryHome& home, const FirefoxProfiles& profiles) {
    // Four entries: Chromium's and three of the Firefox profiles. The literal 4 in several tests
    // is this number, and 5 is this number plus p11-kit's file, so adding a database here means
    // changing those counts too.
    return {home.chromiumDatabase(), profiles.relative, profiles.absolute, profiles.snap};
}

TEST_F(RegisterModule, RegistersOnceInChromiumAndEveryFirefoxProfileWithADatabase) {
    const auto profiles = makeFirefoxProfiles(home_.path());

    const auto first = runCli({"register-module"});
    ASSERT_EQ(first.exitStatus, 0) << first.err;
    EXPECT_EQ(first.err, "");
    const auto lines = linesOf(first.out);
    // The whole list is compared, so a missing line, an extra one or a changed order fails.
    // Chromium comes first, then the profiles in the order of profiles.ini, with `absolute` before
    // `relative`, and the snap's profile last. Only Chromium's line says that the database was
    // created, because the other three already existed.
    const std::vector<std::string> expected{
        "p11-kit: registrovan " + builtModule.string(),
        "NSS " + home_.chromiumDatabase().string() + ": registrovan (baza napravljena)",
        "NSS " + profiles.absolute.string() + ": registrovan",
        "NSS " + profiles.relative.string() + ": registrovan",
        "NSS " + profiles.withoutDatabase.string() +
            ": preskočen, profil nema NSS bazu (cert9.db); pokreni Firefox jednom sa tim profilom",
        "NSS " + profiles.snap.string() + ": registrovan",
    };
    EXPECT_EQ(lines, expected);

    // Chromium's database was created as Chromium creates it: private, without a password.
    EXPECT_TRUE(fs::exists(home_.chromiumDatabase() / "cert9.db"));
    // `owner_all` is mode 0700: the owner may read, write and enter the directory, and nobody else
    // has any access.
    EXPECT_EQ(fs::status(home_.chromiumDatabase()).permissions(), fs::perms::owner_all);
    // Listing keys with -K makes certutil open the key database, and it asks for a password if one
    // is set. Both output streams are searched, so it does not matter where the prompt is written.
    const auto noPassword = runProcess({"certutil", "-K", "-d", "sql:" + home_.chromiumDatabase().string()});
    EXPECT_FALSE(contains(noPassword.out + noPassword.err, "Password")) << noPassword.out << noPassword.err;

    for (const auto& database : databases(home_, profiles)) {
        // Comparing with a list of one element checks two things at once: the module is
        // registered, and it is registered only once.
        EXPECT_EQ(lumidLibraries(database), std::vector<std::string>{builtModule.string()}) << database;
    }
    // The profile that Firefox never started stays as it was.
    EXPECT_EQ(std::distance(fs::directory_iterator(profiles.withoutDatabase), fs::directory_iterator()), 1);

    // Read before the second run so that the text can be compared afterwards: registering again
    // must leave p11-kit's file byte for byte the same.
    const auto p11KitBefore = readText(home_.p11KitFile());
    const auto second = runCli({"register-module"});
    ASSERT_EQ(second.exitStatus, 0) << second.err;
    const auto secondLines = linesOf(second.out);
    EXPECT_EQ(secondLines.at(0), "p11-kit: već registrovan " + builtModule.string());
    // The p11-kit line ends in the module's path and therefore does not match this suffix. The
    // four matches are the NSS databases alone, and the skipped profile is not among them.
    EXPECT_EQ(std::count_if(secondLines.begin(), secondLines.end(),
                            [](const std::string& line) { return line.ends_with(": već registrovan"); }),
              4)
        << second.out;
    EXPECT_EQ(readText(home_.p11KitFile()), p11KitBefore);
    for (const auto& database : databases(home_, profiles)) {
        EXPECT_EQ(lumidLibraries(database), std::vector<std::string>{builtModule.string()}) << database;
    }
}

TEST_F(RegisterModule, WithoutFirefoxSaysSo) {
    const auto result = runCli({"register-module"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    // Having no Firefox is not an error: the exit status stays 0 and the note is the last line,
    // after Chromium's database has been handled.
    EXPECT_EQ(linesOf(result.out).back(), "Firefox: nije pronađen nijedan profil");
    EXPECT_EQ(lumidLibraries(home_.chromiumDatabase()), std::vector<std::string>{builtModule.string()});
}

TEST_F(RegisterModule, AMovedModuleReplacesTheOldRegistration) {
    const auto profiles = makeFirefoxProfiles(home_.path());
    ASSERT_EQ(runCli({"register-module"}).exitStatus, 0);

    // The module moved; --module takes a path relative to the working directory.
    const fs::path moved = home_.path() / "moved dir" / "liblumid-pkcs11.so";
    fs::create_directories(moved.parent_path());
    fs::copy_file(builtModule, moved);
    // The working directory belongs to the whole test process and is inherited by the command. It
    // is put back before the first assertion, since a failing ASSERT leaves the function at once
    // and later tests would then run inside a temporary home.
    const fs::path workingDirectory = fs::current_path();
    fs::current_path(home_.path());
    // The detour through ".." must vanish: the output and the databases are expected to hold the
    // plain absolute path `moved`. A relative path stored as typed would mean something else to
    // each program that reads it.
    const auto result =
        runCli({"register-module", "--module", "./moved dir/../moved dir/liblumid-pkcs11.so"});
    fs::current_path(workingDirectory);

    ASSERT_EQ(result.exitStatus, 0) << result.err;
    const auto lines = linesOf(result.out);
    EXPECT_EQ(lines.at(0),
              "p11-kit: registrovan " + moved.string() + " (umesto " + builtModule.string() + ")");
    EXPECT_EQ(lines.at(1), "NSS " + home_.chromiumDatabase().string() + ": registrovan (umesto " +
                               builtModule.string() + ")");
    EXPECT_EQ(readText(home_.p11KitFile()).find(builtModule.string()), std::string::npos);
    // The newlines on both sides require a full line of its own, so a longer path that merely
    // starts the same way does not pass.
    EXPECT_TRUE(contains(readText(home_.p11KitFile()), "\nmodule: " + moved.string() + "\n"));
    for (const auto& database : databases(home_, profiles)) {
        EXPECT_EQ(lumidLibraries(database), std::vector<std::string>{moved.string()}) << database;
    }

    // Back to the build tree's module, after the moved one is gone: the stale entry is replaced too.
    fs::remove(moved);
    const auto back = runCli({"register-module"});
    ASSERT_EQ(back.exitStatus, 0) << back.err;
    for (const auto& database : databases(home_, profiles)) {
        EXPECT_EQ(lumidLibraries(database), std::vector<std::string>{builtModule.string()}) << database;
    }
}

TEST_F(RegisterModule, UnregisterRemovesEverythingAndMayRunAgain) {
    const auto profiles = makeFirefoxProfiles(home_.path());
    ASSERT_EQ(runCli({"register-module"}).exitStatus, 0);

    const auto removed = runCli({"register-module", "--unregister"});
    ASSERT_EQ(removed.exitStatus, 0) << removed.err;
    const auto lines = linesOf(removed.out);
    EXPECT_EQ(lines.at(0), "p11-kit: uklonjen");
    // Five lines end this way: p11-kit's and one for each of the four databases.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.ends_with(": uklonjen"); }),
              5)
        << removed.out;
    EXPECT_FALSE(fs::exists(home_.p11KitFile()));
    for (const auto& database : databases(home_, profiles)) {
        EXPECT_TRUE(lumidLibraries(database).empty()) << database;
        // The database itself stays.
        EXPECT_TRUE(fs::exists(database / "cert9.db")) << database;
    }

    const auto again = runCli({"register-module", "--unregister"});
    ASSERT_EQ(again.exitStatus, 0) << again.err;
    // Removing what is not there counts as success, and each line of the second run has to say so.
    // One line with a different ending, even for the skipped profile, fails here.
    for (const auto& line : linesOf(again.out)) EXPECT_TRUE(line.ends_with(": nije bio registrovan")) << line;
    EXPECT_FALSE(fs::exists(profiles.withoutDatabase / "cert9.db"));
}

TEST_F(RegisterModule, UnregisterWithNothingRegisteredCreatesNothing) {
    const auto result = runCli({"register-module", "--unregister"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    // Chromium's database is reported although it does not exist, and there is no line about
    // Firefox. The extra parentheses around the vector are needed because the macro would
    // otherwise split its braces at the commas.
    EXPECT_EQ(linesOf(result.out), (std::vector<std::string>{"p11-kit: nije bio registrovan",
                                                             "NSS " + home_.chromiumDatabase().string() +
                                                                 ": nije bio registrovan"}));
    // The home starts out empty, so this catches any directory made merely to look for a
    // registration, including p11-kit's configuration folder.
    EXPECT_TRUE(fs::is_empty(home_.path()));
}

// ---- root's programs

// p11-kit reads no user configuration for root: after root registers, a program run as root lists the
// module. The registration and p11-kit run in a mount namespace of their own whose /etc is overlaid by
// a temporary folder, so the machine's /etc stays as it is.
TEST_F(RegisterModule, AsRootP11KitListsTheModule) {
    if (geteuid() != 0) GTEST_SKIP() << "only root's programs ignore the user's p11-kit configuration";
    // Lifts the empty value set by the fixture for this one test, because here the system's module
    // directory is exactly what should be written.
    const ScopedEnvironment systemModules("LUMID_P11KIT_SYSTEM_MODULES", std::nullopt);
    // Overlayfs puts each change to /etc into the upper directory and needs a separate, empty work
    // directory on the same file system. Both lie in the temporary home, which meets that and
    // leaves the result readable once the namespace is gone.
    const fs::path upper = home_.path() / "etc-changes";
    const fs::path work = home_.path() / "etc-work";
    fs::create_directories(upper);
    fs::create_directories(work);
    // Making the mounts private first keeps the overlay from spreading to the machine's own
    // namespace. If either mount command fails the script exits with 77, which the test turns into
    // a skip; the registration is never reached then, so the real /etc is not written.
    const std::string script =
        "mount --make-rprivate / && mount -t overlay overlay -o lowerdir=/etc,upperdir=\"$1\",workdir=\"$2\" "
        "/etc "
        "|| exit 77; \"$3\" register-module >/dev/null && p11-kit list-modules";
    // The "sh" after the script becomes $0, so the two directories and the program arrive as $1,
    // $2 and $3. Passing them as arguments instead of pasting them into the script keeps spaces in
    // paths harmless.
    const auto result = runProcess(
        {"unshare", "-m", "sh", "-c", script, "sh", upper.string(), work.string(), cliPath.string()});
    // Either unshare itself was refused, for instance in a container, or the overlay could not be
    // mounted. Neither says anything about the registration, so both skip.
    if (result.exitStatus == 77 || result.err.starts_with("unshare:"))
        GTEST_SKIP() << "no mount namespace with /etc overlaid here: " << result.err;
    ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
    const auto lines = linesOf(result.out);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "lumid: " + builtModule.string()), 1) << result.out;
    // The upper directory stands for /etc, so this is /etc/pkcs11/modules/lumid.module as the
    // command wrote it, read from outside the namespace.
    EXPECT_TRUE(contains(readText(upper / "pkcs11" / "modules" / "lumid.module"),
                         "\nmodule: " + builtModule.string() + "\n"));
}

// ---- a replacement NSS cannot take keeps the registration there was

TEST_F(RegisterModule, AModuleThatCannotBeAddedKeepsThePreviousRegistration) {
    const auto profiles = makeFirefoxProfiles(home_.path());
    ASSERT_EQ(runCli({"register-module"}).exitStatus, 0);

    // The path comes from the build as a macro. The command accepts this file as a module, which
    // the exit status shows: 3 for a failed registration, where a refused command line gives 64.
    // The failure comes only when modutil tries to add it.
    const std::string failing = LUMID_FAILING_MODULE;
    const auto result = runCli({"register-module", "--module", failing});
    EXPECT_EQ(result.exitStatus, 3) << result.out << result.err;
    const auto errors = linesOf(result.err);
    // The text between the two fixed parts is modutil's own message, which may vary, so only the
    // beginning and the end are checked. Four lines must match, one for each database.
    const auto keptLines = std::count_if(errors.begin(), errors.end(), [](const std::string& line) {
        return contains(line, ": greška: modutil nije uspeo: ") &&
               line.ends_with("; ostaje prethodna registracija " + builtModule.string());
    });
    EXPECT_EQ(keptLines, 4) << result.err;
    for (const auto& database : databases(home_, profiles)) {
        // The message alone could be wrong; this proves that the earlier entry is really still
        // there, or was put back, after the failed replacement.
        EXPECT_EQ(lumidLibraries(database), std::vector<std::string>{builtModule.string()}) << database;
    }
}

// ---- databases whose files are links or another user's are left alone

struct ForeignDatabase {
    const char* name;
    const char* file;  // of the database, made a link to a file outside it or given to another user
    // True moves the file outside and leaves a link; false changes its owner, which needs root, so
    // those cases are skipped for ordinary users.
    bool link;
    const char* reason;
};

void PrintTo(const ForeignDatabase& example, std::ostream* out) {
    *out << example.name;
}

class ForeignDatabaseFile : public RegisterModule, public ::testing::WithParamInterface<ForeignDatabase> {};

TEST_P(ForeignDatabaseFile, IsSkippedAndNothingOutsideChanges) {
    const auto& example = GetParam();
    if (!example.link && geteuid() != 0) GTEST_SKIP() << "giving a file to another user takes root";
    const auto profiles = makeFirefoxProfiles(home_.path());
    const fs::path file = profiles.relative / example.file;
    const fs::path outside = home_.path() / "outside" / example.file;
    // The original file is moved, not copied, so the link leads to a working database. A command
    // that followed it would succeed and change the file outside, which the comparison below would
    // reveal.
    if (example.link) {
        fs::create_directories(outside.parent_path());
        fs::rename(file, outside);
        fs::create_symlink(outside, file);
    } else {
        // 65534 is by convention the unprivileged "nobody" user and group. Any owner other than
        // the one running the test would do.
        ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
    }
    // The file that would be altered if the check failed: the link's target in one case, the file
    // itself in the other.
    const fs::path changed = example.link ? outside : file;
    const std::string before = readText(changed);
    const std::string skipped =
        "NSS " + profiles.relative.string() + ": preskočen, " + file.string() + " " + example.reason;

    // Both directions are tried because removal also writes to the database. A skipped database is
    // no failure, so the exit status is 0 each time. The number added to a failure message is the
    // argument count: 1 for registering, 2 for removing.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"register-module"},
          std::vector<std::string>{"register-module", "--unregister"}}) {
        const auto result = runCli(args);
        EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
        const auto lines = linesOf(result.out);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), skipped), 1) << result.out;
        EXPECT_EQ(readText(changed), before) << args.size();
    }
    // Also catches a link that was replaced by a regular file: the target would be unchanged, but
    // the profile would no longer point to it.
    EXPECT_TRUE(fs::is_symlink(file) == example.link);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ForeignDatabaseFile,
    ::testing::Values(ForeignDatabase{"ModuleListIsALink", "pkcs11.txt", true, "nije obična datoteka"},
                      ForeignDatabase{"CertificatesAreALink", "cert9.db", true, "nije obična datoteka"},
                      ForeignDatabase{"ModuleListOfAnotherUser", "pkcs11.txt", false,
                                      "pripada drugom korisniku"},
                      ForeignDatabase{"KeysOfAnotherUser", "key4.db", false, "pripada drugom korisniku"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// ---- refused command lines: a message, the exit status, and nothing changed

struct Refusal {
    const char* name;
    std::vector<std::string> args;  // "HOME" is replaced by the temporary home
    int exitStatus;
    const char* message;  // part of stderr; "HOME" as above
};

void PrintTo(const Refusal& refusal, std::ostream* out) {
    *out << refusal.name;
}

class RefusedCommandLine : public RegisterModule, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusedCommandLine, ChangesNothing) {
    const auto& refusal = GetParam();
    // Turns the placeholder into the real path, in arguments and expected messages alike: "HOME/a
    // directory" becomes "<home>/a directory". Parameters are created before any home exists, so
    // it cannot be done in the table.
    const auto withHome = [&](std::string text) {
        for (auto at = text.find("HOME"); at != std::string::npos; at = text.find("HOME", at + 1)) {
            text.replace(at, 4, home_.path().string());
        }
        return text;
    };
    makeFirefoxProfiles(home_.path());
    writeText(home_.path() / "not a module.so", "plain text\n");
    fs::create_directories(home_.path() / "a directory");
    // Taken after all the preparation and just before the command, so any difference found later
    // comes from the command.
    const auto before = snapshot(home_.path());

    std::vector<std::string> args{"register-module"};
    for (const auto& arg : refusal.args) args.push_back(withHome(arg));
    const auto result = runCli(args);

    EXPECT_EQ(result.exitStatus, refusal.exitStatus) << result.out << result.err;
    EXPECT_TRUE(contains(result.err, withHome(refusal.message))) << result.err;
    // Nothing on standard output means that no place was reported as handled before the refusal:
    // the arguments are checked first.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(snapshot(home_.path()), before);
}

// Status 64 marks a refused command line, as opposed to 3 for a registration that failed partway.
// The relative case expects a message going on with "/", which shows that the path was made
// absolute before it was looked up.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedCommandLine,
    ::testing::Values(
        Refusal{"MissingModule",
                {"--module", "HOME/nowhere/liblumid-pkcs11.so"},
                64,
                "Modul ne postoji: HOME/nowhere/liblumid-pkcs11.so"},
        Refusal{"RelativeMissingModule", {"--module", "nowhere.so"}, 64, "Modul ne postoji: /"},
        Refusal{"Directory", {"--module", "HOME/a directory"}, 64, "Modul nije datoteka: HOME/a directory"},
        Refusal{"NotAModule",
                {"--module", "HOME/not a module.so"},
                64,
                "Datoteka nije PKCS#11 modul: HOME/not a module.so"},
        Refusal{"ModuleWithoutPath", {"--module"}, 64, "Uz --module navedi putanju modula"},
        Refusal{"UnknownOption", {"--force"}, 64, "Nepoznata opcija: --force"},
        Refusal{"ModuleWithUnregister",
                {"--unregister", "--module", "HOME/not a module.so"},
                64,
                "--module se ne koristi uz --unregister"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// ---- failures at one place do not stop the others

TEST_F(RegisterModule, ABrokenProfileIsReportedAndTheOthersAreStillRegistered) {
    const auto profiles = makeFirefoxProfiles(home_.path());
    // The absolute profile (listed first) has a damaged database.
    std::ofstream(profiles.absolute / "cert9.db", std::ios::binary | std::ios::trunc)
        << std::string(4096, 'x');
    // Both databases are overwritten with bytes that are not an SQLite file, while the files still
    // exist. The profile therefore counts as having a database and fails inside modutil instead of
    // being skipped.
    std::ofstream(profiles.absolute / "key4.db", std::ios::binary | std::ios::trunc)
        << std::string(4096, 'x');

    const auto result = runCli({"register-module"});
    EXPECT_EQ(result.exitStatus, 3) << result.out << result.err;
    const auto errors = linesOf(result.err);
    // Exactly two lines: one for the damaged profile and one summary at the end. A third would
    // mean that another place failed as well.
    ASSERT_EQ(errors.size(), 2u) << result.err;
    EXPECT_TRUE(errors[0].starts_with("NSS " + profiles.absolute.string() + ": greška: modutil nije uspeo: "))
        << errors[0];
    EXPECT_EQ(errors[1], "Modul nije registrovan na svim mestima.");
    for (const auto& database : {home_.chromiumDatabase(), profiles.relative, profiles.snap}) {
        EXPECT_EQ(lumidLibraries(database), std::vector<std::string>{builtModule.string()}) << database;
    }
    EXPECT_TRUE(fs::exists(home_.p11KitFile()));

    // --unregister reports the same profile and still cleans the rest.
    const auto unregister = runCli({"register-module", "--unregister"});
    EXPECT_EQ(unregister.exitStatus, 3) << unregister.out << unregister.err;
    EXPECT_TRUE(contains(unregister.err, "NSS " + profiles.absolute.string() + ": greška: "))
        << unregister.err;
    EXPECT_TRUE(contains(unregister.err, "Modul nije uklonjen sa svih mesta.")) << unregister.err;
    // The earlier failure must not stop the removal: p11-kit's file and the three sound databases
    // are cleaned although the exit status is 3.
    EXPECT_FALSE(fs::exists(home_.p11KitFile()));
    for (const auto& database : {home_.chromiumDatabase(), profiles.relative, profiles.snap}) {
        EXPECT_TRUE(lumidLibraries(database).empty()) << database;
    }
}

TEST_F(RegisterModule, WithoutTheNssToolsNamesThePackage) {
    const fs::path emptyBin = home_.path() / "empty-bin";
    fs::create_directories(emptyBin);
    ProcessResult result;
    {
        // An existing but empty directory as PATH makes every lookup of a program fail. The inner
        // block limits this to the one command.
        const ScopedEnvironment path("PATH", emptyBin.string());
        result = runCli({"register-module"});
    }
    EXPECT_EQ(result.exitStatus, 3) << result.out << result.err;
    // p11-kit's file is written without the NSS tools, so that part must succeed and be the only
    // thing reported on standard output.
    EXPECT_EQ(result.out, "p11-kit: registrovan " + builtModule.string() + "\n");
    EXPECT_TRUE(contains(result.err, "NSS: greška: nije instaliran program modutil (paket libnss3-tools)"))
        << result.err;
    EXPECT_TRUE(fs::exists(home_.p11KitFile()));
    // The missing tool has to be noticed before the database directory is created, otherwise an
    // empty directory would be left behind.
    EXPECT_FALSE(fs::exists(home_.chromiumDatabase()));
}

TEST_F(RegisterModule, UsageTextNamesTheCommand) {
    const auto result = runCli({"--help"});
    ASSERT_EQ(result.exitStatus, 0);
    EXPECT_TRUE(contains(result.out, "register-module [--module PUTANJA]"));
    EXPECT_TRUE(contains(result.out, "register-module --unregister"));
}

}  // namespace
}  // namespace lumid::registration
