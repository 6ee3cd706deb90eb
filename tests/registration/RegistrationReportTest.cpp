// The registration the desktop app runs at start-up, called as a library in a temporary home: the
// module is checked first, and a place that fails is reported without stopping the others.
#include <algorithm>
#include <string>

#include "RegistrationHome.hpp"
#include "lumid/monitor/ModuleRegistration.hpp"

namespace lumid::registration {
namespace {

using monitor::Outcome;

// Members are built in the order written, so the environment is set before the temporary home
// exists and stays set until that home is gone.
class RegisterForUser : public ::testing::Test {
protected:
    // Points the PC/SC client library at a socket that does not exist, so the outcome does not
    // depend on readers or cards of the machine.
    ScopedEnvironment noPcscd_{"PCSCLITE_CSOCK_NAME", "/nonexistent/lumid-registration-tests/pcscd.comm"};
    // Run as root, the registration would also write the machine's p11-kit module directory.
    ScopedEnvironment noSystemModules_{"LUMID_P11KIT_SYSTEM_MODULES", ""};
    TemporaryHome home_;
};

// p11-kit reads no user configuration in programs run as root: root's registration also writes the
// system's module file, which then counts as the registration p11-kit sees.
TEST_F(RegisterForUser, AsRootAlsoWritesTheSystemsModuleFile) {
    if (geteuid() != 0) GTEST_SKIP() << "only root's registration writes the system's module file";
    const fs::path system = home_.path() / "system" / "modules";
    // Replaces the fixture's empty value for this test: root's registration now writes a system
    // directory, but one inside the temporary home.
    const ScopedEnvironment systemModules("LUMID_P11KIT_SYSTEM_MODULES", system.string());

    const auto registered = monitor::registerModuleForUser(builtModule);
    EXPECT_TRUE(registered.succeeded());
    ASSERT_GE(registered.places.size(), 2u);
    // With a system directory set, root's list has it in second position, after the user's p11-kit
    // entry. In the other tests the variable is empty and the NSS database takes that position.
    EXPECT_EQ(registered.places[1].place, "p11-kit " + system.string());
    EXPECT_EQ(registered.places[1].outcome, Outcome::registered);
    EXPECT_EQ(monitor::describe(registered.places[1]),
              "p11-kit " + system.string() + ": registrovan " + builtModule.string());
    const auto lines = linesOf(readText(system / "lumid.module"));
    // Exactly one whole line must match, so a missing entry and a doubled one both fail.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "module: " + builtModule.string()), 1);
    EXPECT_TRUE(monitor::registeredWithP11Kit(monitor::UserLocations::fromEnvironment()));

    // The user's file alone is not what root's programs read.
    fs::remove(system / "lumid.module");
    EXPECT_TRUE(fs::exists(home_.p11KitFile()));
    // The user's file is still there, yet the answer turns to false: for root only the system's
    // file counts.
    EXPECT_FALSE(monitor::registeredWithP11Kit(monitor::UserLocations::fromEnvironment()));

    // Registers again because the system's file was deleted above; otherwise the final check would
    // pass without unregistering having removed anything.
    ASSERT_TRUE(monitor::registerModuleForUser(builtModule).succeeded());
    const auto unregistered = monitor::unregisterModuleForUser();
    EXPECT_TRUE(unregistered.succeeded());
    EXPECT_FALSE(fs::exists(system / "lumid.module"));
}

TEST_F(RegisterForUser, RegistersInTheUsersPlacesAndUnregistersAgain) {
    const auto registered = monitor::registerModuleForUser(builtModule);
    EXPECT_EQ(registered.problem, std::nullopt);
    EXPECT_TRUE(registered.succeeded());
    // ASSERT, since the next lines index the list. Only the first two places are fixed, p11-kit
    // and then Chromium's database; more may follow.
    ASSERT_GE(registered.places.size(), 2u);
    EXPECT_EQ(registered.places[0].place, "p11-kit");
    EXPECT_EQ(registered.places[0].outcome, Outcome::registered);
    EXPECT_EQ(registered.places[1].place, "NSS " + home_.chromiumDatabase().string());
    EXPECT_EQ(registered.places[1].outcome, Outcome::registered);
    EXPECT_TRUE(fs::is_regular_file(home_.p11KitFile()));
    // Comparing the whole vector also rules out a second "Lumid" entry in the database.
    EXPECT_EQ(lumidLibraries(home_.chromiumDatabase()), std::vector<std::string>{builtModule.string()});

    const auto unregistered = monitor::unregisterModuleForUser();
    EXPECT_TRUE(unregistered.succeeded());
    EXPECT_TRUE(std::all_of(unregistered.places.begin(), unregistered.places.end(),
                            [](const auto& place) { return place.outcome == Outcome::removed; }));
    EXPECT_FALSE(fs::exists(home_.p11KitFile()));
    EXPECT_TRUE(lumidLibraries(home_.chromiumDatabase()).empty());
}

// One way in which a module path can be unusable. `prepare` is a plain function pointer, so the
// lambdas given for it must not capture anything; `problemPart` is a piece of the message expected
// in the report.
struct UnusableModule {
    const char* name;
    const char* relativePath;  // below the home; created by `prepare`
    void (*prepare)(const fs::path& path);
    const char* problemPart;
};

void PrintTo(const UnusableModule& module, std::ostream* out) {
    *out << module.name;
}

class UnusableModuleForUser : public RegisterForUser, public ::testing::WithParamInterface<UnusableModule> {};

TEST_P(UnusableModuleForUser, IsReportedAndNothingIsWritten) {
    const fs::path module = home_.path() / "modules" / GetParam().relativePath;
    GetParam().prepare(module);
    // Counted after `prepare`, so that what it created is part of the baseline. For "Missing" that
    // is the empty "modules" folder, and the count must be the same after the refused
    // registration. The default-constructed iterator `{}` marks the end.
    const auto entriesBefore = std::distance(fs::recursive_directory_iterator(home_.path()), {});

    const auto report = monitor::registerModuleForUser(module);
    // ASSERT, because the following lines dereference the optional.
    ASSERT_TRUE(report.problem);
    EXPECT_NE(report.problem->find(GetParam().problemPart), std::string::npos) << *report.problem;
    EXPECT_NE(report.problem->find(module.string()), std::string::npos) << *report.problem;
    // A module that fails its check ends the registration before any place is tried, so the list
    // is empty rather than full of failures.
    EXPECT_TRUE(report.places.empty());
    EXPECT_FALSE(report.succeeded());
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(home_.path()), {}), entriesBefore);
}

// The cases share one file name and differ only in what lies at that path: nothing, a directory,
// or a text file. Each has its own message, so a check that lumped them together would fail here.
INSTANTIATE_TEST_SUITE_P(
    Modules, UnusableModuleForUser,
    ::testing::Values(UnusableModule{"Missing", "liblumid-pkcs11.so",
                                     [](const fs::path& path) { fs::create_directories(path.parent_path()); },
                                     "ne postoji"},
                      UnusableModule{"Directory", "liblumid-pkcs11.so",
                                     [](const fs::path& path) { fs::create_directories(path); },
                                     "nije datoteka"},
                      UnusableModule{"NotALibrary", "liblumid-pkcs11.so",
                                     [](const fs::path& path) { writeText(path, "not a library\n"); },
                                     "nije PKCS#11 modul"}),
    [](const auto& test) { return std::string(test.param.name); });

// Running as root, the p11-kit directory is made unwritable by a file where its directory belongs.
TEST_F(RegisterForUser, AFailingPlaceIsReportedAndTheOthersAreRegistered) {
    // Nothing can be created below a regular file, and that holds for root as well, whom removed
    // write permissions would not stop.
    writeText(home_.path() / ".config" / "pkcs11", "not a directory");

    const auto report = monitor::registerModuleForUser(builtModule);
    // `problem` is about the module itself and stays empty here; a failing place shows up in its
    // own entry and in succeeded().
    EXPECT_EQ(report.problem, std::nullopt);
    EXPECT_FALSE(report.succeeded());
    ASSERT_GE(report.places.size(), 2u);
    EXPECT_EQ(report.places[0].outcome, Outcome::failed);
    // The message has to name the file that could not be written, so that the user can find the
    // cause.
    EXPECT_NE(report.places[0].message.find(home_.p11KitFile().string()), std::string::npos)
        << report.places[0].message;
    // The p11-kit failure comes first in the list, so this shows that the registration carried on
    // after it, and the database itself confirms the entry.
    EXPECT_EQ(report.places[1].outcome, Outcome::registered);
    EXPECT_EQ(lumidLibraries(home_.chromiumDatabase()), std::vector<std::string>{builtModule.string()});
}

}  // namespace
}  // namespace lumid::registration
