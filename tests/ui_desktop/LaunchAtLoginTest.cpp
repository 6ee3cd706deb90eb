// The login entry: where it is written, what it says, switching it on and off, and failures that
// leave it as it was. Every test runs in a temporary home.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>

#include "Process.hpp"
#include "TemporaryHome.hpp"
#include "lumid/ui/desktop/LaunchAtLogin.hpp"

namespace lumid::ui::desktop {
namespace {

const std::string entryName = std::string(LUMID_APP_ID) + ".desktop";
const QString program = QStringLiteral("/usr/local/bin/lumid");

// The value of `key` in the entry's text; nothing when the key is missing or appears twice.
std::optional<std::string> valueOf(const std::string& entry, const std::string& key) {
    std::optional<std::string> found;
    for (const auto& line : linesOf(entry)) {
        // The "=" belongs to the comparison: "Name" matches neither "GenericName=" nor a
        // translated "Name[sr]=". A line with blanks before the "=" is not found either.
        if (!line.starts_with(key + "=")) continue;
        // A key that appears twice yields nothing, so a test that expects a value also proves that
        // the key is there once.
        if (found) return std::nullopt;
        // For "Type=Application" the key has 4 characters, and the text from position 5 on is the
        // value.
        found = line.substr(key.size() + 1);
    }
    return found;
}

class LaunchAtLoginTest : public ::testing::Test {
protected:
    TemporaryHome home_;

    fs::path autostart() const { return home_.path() / ".config" / "autostart"; }
    fs::path entry() const { return autostart() / entryName; }
    // Counts whatever lies in the folder, directories included. The iterator throws when the
    // folder does not exist, so call this only after an entry has been written.
    std::size_t filesInAutostart() const {
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(autostart()), fs::directory_iterator()));
    }
};

TEST_F(LaunchAtLoginTest, EnablingWritesAValidEntryThatStartsTheProgram) {
    LaunchAtLogin launch(program);
    EXPECT_FALSE(launch.isEnabled());
    launch.setEnabled(true);

    EXPECT_TRUE(launch.isEnabled());
    EXPECT_EQ(launch.entryPath().toStdString(), entry().string());
    const auto validation = runProcess({"desktop-file-validate", entry().string()});
    EXPECT_EQ(validation.exitStatus, 0) << validation.out << validation.err;
    // The validator can print remarks and still exit with 0, so its output must be empty too.
    EXPECT_EQ(validation.out + validation.err, "");

    const std::string text = readText(entry());
    EXPECT_EQ(linesOf(text).front(), "[Desktop Entry]");
    EXPECT_EQ(valueOf(text, "Type"), "Application");
    EXPECT_EQ(valueOf(text, "Name"), "Lumid");
    EXPECT_EQ(valueOf(text, "Exec"), "/usr/local/bin/lumid");
    EXPECT_EQ(valueOf(text, "Icon"), LUMID_APP_ID);
    EXPECT_EQ(valueOf(text, "NoDisplay"), "false");
    EXPECT_EQ(valueOf(text, "X-GNOME-Autostart-enabled"), "true");
    // Hidden=true would make the session treat the entry as deleted, so the key is left out
    // altogether.
    EXPECT_EQ(valueOf(text, "Hidden"), std::nullopt);
    // A missing Comment becomes an empty text, which fails the check instead of throwing.
    EXPECT_NE(valueOf(text, "Comment").value_or("").find("lična karta"), std::string::npos);
}

TEST_F(LaunchAtLoginTest, EnablingTwiceLeavesOneEqualEntry) {
    LaunchAtLogin launch(program);
    launch.setEnabled(true);
    const std::string first = readText(entry());
    // The second call must leave the file with the same bytes, neither adding lines nor changing
    // any.
    launch.setEnabled(true);

    EXPECT_TRUE(launch.isEnabled());
    EXPECT_EQ(readText(entry()), first);
    EXPECT_EQ(filesInAutostart(), 1u);  // no temporary file left beside it
}

TEST_F(LaunchAtLoginTest, DisablingRemovesTheEntryAndIsHarmlessWhenThereIsNone) {
    LaunchAtLogin launch(program);
    launch.setEnabled(true);
    launch.setEnabled(false);
    EXPECT_FALSE(launch.isEnabled());
    EXPECT_FALSE(fs::exists(entry()));
    // No entry is already the state asked for, so switching off again is no error.
    EXPECT_NO_THROW(launch.setEnabled(false));
    EXPECT_FALSE(fs::exists(entry()));
}

// ---- where the entry lives

struct AutostartLocation {
    const char* name;
    std::optional<std::string> xdgConfigHome;  // "/" first: below the home; otherwise as is
    const char* expectedDirectory;             // relative to the home
};

// Lies in the same namespace as the type, which is how googletest finds it when it prints a
// parameter.
void PrintTo(const AutostartLocation& location, std::ostream* out) {
    *out << location.name;
}

class AutostartDirectory : public LaunchAtLoginTest,
                           public ::testing::WithParamInterface<AutostartLocation> {};

TEST_P(AutostartDirectory, FollowsTheUsersConfigDirectory) {
    const auto& location = GetParam();
    std::optional<std::string> xdg = location.xdgConfigHome;
    // The temporary home is known only at run time, so "/xdg" in the table becomes the home's path
    // followed by "/xdg". The relative value is passed on unchanged.
    if (xdg && xdg->starts_with("/")) xdg = home_.path().string() + *xdg;
    // Must live until the entry is written, since the variable decides where that happens.
    const ScopedEnvironment environment("XDG_CONFIG_HOME", xdg);

    LaunchAtLogin(program).setEnabled(true);
    EXPECT_TRUE(fs::is_regular_file(home_.path() / location.expectedDirectory / entryName));
}

// The XDG base directory rules accept absolute paths only. The relative "xdg" is therefore
// ignored, and the entry goes to .config/autostart, just as when the variable is not set.
INSTANTIATE_TEST_SUITE_P(Environment, AutostartDirectory,
                         ::testing::Values(AutostartLocation{"Unset", std::nullopt, ".config/autostart"},
                                           AutostartLocation{"Absolute", "/xdg", "xdg/autostart"},
                                           AutostartLocation{"Relative", "xdg", ".config/autostart"}),
                         [](const auto& test) { return std::string(test.param.name); });

// ---- the program path in Exec

struct ExecCase {
    const char* name;
    const char* program;
    // As it stands in the file, after C++ has read the literal: four backslashes here are two
    // there.
    const char* exec;  // the Exec line's value in the file
};

void PrintTo(const ExecCase& example, std::ostream* out) {
    *out << example.name;
}

class ExecValue : public LaunchAtLoginTest, public ::testing::WithParamInterface<ExecCase> {};

// The exact text is compared first. The validator then confirms that the value is well formed as a
// whole.
TEST_P(ExecValue, IsQuotedAsDesktopEntryReadersExpect) {
    LaunchAtLogin(QString::fromUtf8(GetParam().program)).setEnabled(true);

    EXPECT_EQ(valueOf(readText(entry()), "Exec"), GetParam().exec);
    const auto validation = runProcess({"desktop-file-validate", entry().string()});
    EXPECT_EQ(validation.exitStatus, 0) << validation.out << validation.err;
}

// Readers undo two layers: first the escapes of a string value, then the quoting of the argument.
// A dollar sign is thus written as two backslashes and the dollar inside quotes: the first layer
// leaves one backslash, the second leaves the dollar. A backslash needs four. A percent sign is
// doubled because it would otherwise begin a field code, and alone it needs no quotes.
INSTANTIATE_TEST_SUITE_P(
    Paths, ExecValue,
    ::testing::Values(ExecCase{"Plain", "/opt/lumid/bin/lumid", "/opt/lumid/bin/lumid"},
                      ExecCase{"NonAscii", "/home/đorđe/lumid", "/home/đorđe/lumid"},
                      ExecCase{"Space", "/home/ana/Moji programi/lumid", "\"/home/ana/Moji programi/lumid\""},
                      ExecCase{"Dollar", "/opt/a$b/lumid", "\"/opt/a\\\\$b/lumid\""},
                      ExecCase{"Backslash", "/opt/a\\b/lumid", "\"/opt/a\\\\\\\\b/lumid\""},
                      ExecCase{"DoubleQuote", "/opt/a\"b/lumid", "\"/opt/a\\\\\"b/lumid\""},
                      ExecCase{"Percent", "/opt/100%/lumid", "/opt/100%%/lumid"},
                      ExecCase{"PercentAndSpace", "/opt/100 %/lumid", "\"/opt/100 %%/lumid\""},
                      // Every other reserved character quotes the argument and stays as it is inside.
                      ExecCase{"Parentheses", "/opt/lumid(2)/lumid", "\"/opt/lumid(2)/lumid\""},
                      ExecCase{"SingleQuote", "/opt/ana's/lumid", "\"/opt/ana's/lumid\""},
                      ExecCase{"Backtick", "/opt/a`b/lumid", "\"/opt/a\\\\`b/lumid\""},
                      ExecCase{"Tilde", "/opt/~ana/lumid", "\"/opt/~ana/lumid\""},
                      ExecCase{"Redirections", "/opt/a>b<c/lumid", "\"/opt/a>b<c/lumid\""},
                      ExecCase{"PipeAndAmpersand", "/opt/a|b&c/lumid", "\"/opt/a|b&c/lumid\""},
                      ExecCase{"Semicolon", "/opt/a;b/lumid", "\"/opt/a;b/lumid\""},
                      ExecCase{"Wildcards", "/opt/a*b?/lumid", "\"/opt/a*b?/lumid\""},
                      ExecCase{"Hash", "/opt/#2/lumid", "\"/opt/#2/lumid\""}),
    [](const auto& test) { return std::string(test.param.name); });

// ---- reading an entry that is there

struct ExistingEntry {
    const char* name;
    const char* text;
    bool enabled;
};

void PrintTo(const ExistingEntry& example, std::ostream* out) {
    *out << example.name;
}

class ExistingEntryState : public LaunchAtLoginTest, public ::testing::WithParamInterface<ExistingEntry> {};

TEST_P(ExistingEntryState, IsEnabledUnlessSwitchedOff) {
    // Written before the object is made, as an entry left by an earlier run or by the desktop's
    // settings would be.
    writeText(entry(), GetParam().text);
    LaunchAtLogin launch(program);
    EXPECT_EQ(launch.isEnabled(), GetParam().enabled);

    // Enabling always leaves an entry the session starts.
    launch.setEnabled(true);
    // So enabling cannot stop at seeing that a file exists: an entry that is switched off has to
    // be replaced or changed.
    EXPECT_TRUE(launch.isEnabled());
}

// Hidden=true or the GNOME key set to false is enough to switch the entry off, with or without
// blanks around the "=". A missing key leaves it on. In the last case Hidden belongs to another
// group, and only the [Desktop Entry] group counts.
INSTANTIATE_TEST_SUITE_P(
    Entries, ExistingEntryState,
    ::testing::Values(
        ExistingEntry{"Plain", "[Desktop Entry]\nType=Application\nExec=/x\n", true},
        ExistingEntry{"Hidden", "[Desktop Entry]\nType=Application\nHidden=true\nExec=/x\n", false},
        ExistingEntry{"HiddenWithBlanks", "[Desktop Entry]\nHidden = true\n", false},
        ExistingEntry{"NotHidden", "[Desktop Entry]\nHidden=false\n", true},
        ExistingEntry{"GnomeSwitchedOff", "[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
        ExistingEntry{"HiddenInAnotherGroup", "[Desktop Entry]\nExec=/x\n[Desktop Action new]\nHidden=true\n",
                      true}),
    [](const auto& test) { return std::string(test.param.name); });

// ---- failures

struct Failure {
    const char* name;
    // Builds the obstacle before the change is tried. A plain function pointer is enough because
    // the lambdas below capture nothing.
    void (*prepare)(const fs::path& autostart, const fs::path& entry);
    bool enable;
    const char* reasonPart;  // a part of the reason the error names
};

void PrintTo(const Failure& failure, std::ostream* out) {
    *out << failure.name;
}

// Everything at and below `root`: paths and file contents.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> entries;
    // The autostart path may itself be a file, as in the first failure case. Its content is then
    // kept under ".".
    if (fs::is_regular_file(root)) entries["."] = readText(root);
    // A path that does not exist gives an empty map, so a folder created by a failed change would
    // show up as a difference if it held anything.
    if (!fs::is_directory(root)) return entries;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        // Directories are recorded too, with a fixed mark in place of content, so an empty one
        // left behind is noticed.
        entries[fs::relative(item.path(), root).string()] =
            item.is_regular_file() ? readText(item.path()) : "<dir>";
    }
    return entries;
}

class FailedChange : public LaunchAtLoginTest, public ::testing::WithParamInterface<Failure> {};

// Root may write anywhere, so the failures are made by the file system's shape, not by permissions.
TEST_P(FailedChange, NamesTheReasonAndLeavesEverythingAsItWas) {
    const auto& failure = GetParam();
    failure.prepare(autostart(), entry());
    // Taken after the obstacle is in place and compared at the end, so a temporary file left over
    // from the failed attempt also counts as a change.
    const auto before = snapshot(autostart());
    LaunchAtLogin launch(program);
    // Compared with the state afterwards and not with a fixed value: a failed change must not
    // alter the answer, whatever it was.
    const bool wasEnabled = launch.isEnabled();

    try {
        launch.setEnabled(failure.enable);
        // Reached only when the change went through. An exception of another type is not caught
        // here, and googletest reports it as a failure.
        ADD_FAILURE() << "no error";
    } catch (const LaunchAtLoginError& error) {
        const std::string text = error.userText().toStdString();
        EXPECT_TRUE(text.starts_with("Nije uspelo: ")) << text;
        EXPECT_NE(text.find(failure.reasonPart), std::string::npos) << text;
        // The text for the user is the fixed beginning plus the reason, with nothing else added.
        EXPECT_EQ(text, "Nije uspelo: " + error.reason().toStdString());
    }
    EXPECT_EQ(launch.isEnabled(), wasEnabled);
    EXPECT_EQ(snapshot(autostart()), before);
}

// Below a regular file nothing can be created, so the first case has no place for the entry. In
// the other two the entry is a directory with a file in it, which can neither be replaced by a
// file nor removed like one. The same shape therefore serves for enabling and for disabling.
INSTANTIATE_TEST_SUITE_P(
    Shapes, FailedChange,
    ::testing::Values(
        Failure{"AutostartIsAFile",
                [](const fs::path& autostart, const fs::path&) { writeText(autostart, "x"); }, true,
                "autostart"},
        Failure{"EntryIsADirectory",
                [](const fs::path&, const fs::path& entry) { writeText(entry / "inside", "x"); }, true,
                LUMID_APP_ID},
        Failure{"EntryIsADirectoryWhenDisabling",
                [](const fs::path&, const fs::path& entry) { writeText(entry / "inside", "x"); }, false,
                LUMID_APP_ID}),
    [](const auto& test) { return std::string(test.param.name); });

// A program path that must not get into an entry, and a part of the reason given for it.
struct RefusedProgram {
    const char* name;
    const char* program;
    const char* reasonPart;
};

void PrintTo(const RefusedProgram& refused, std::ostream* out) {
    *out << refused.name;
}

class RefusedProgramPath : public LaunchAtLoginTest, public ::testing::WithParamInterface<RefusedProgram> {};

// The session starts the entry without a working directory of ours, and a line break would end the key.
TEST_P(RefusedProgramPath, WritesNothing) {
    // The constructor takes the path as it is and stands outside the try block. The refusal comes
    // from setEnabled.
    LaunchAtLogin launch(QString::fromUtf8(GetParam().program));
    try {
        launch.setEnabled(true);
        ADD_FAILURE() << "no error";
    } catch (const LaunchAtLoginError& error) {
        EXPECT_NE(error.userText().toStdString().find(GetParam().reasonPart), std::string::npos);
    }
    EXPECT_FALSE(launch.isEnabled());
    // The refusal must come before anything is written, so not even a partial entry may be there.
    EXPECT_FALSE(fs::exists(entry()));
}

// An empty path is refused for the same reason as a relative one: it is not absolute. The path
// with the line break is absolute and gets a reason of its own, so the two checks are told apart
// by their texts.
INSTANTIATE_TEST_SUITE_P(Paths, RefusedProgramPath,
                         ::testing::Values(RefusedProgram{"Relative", "build/ui/lumid", "apsolutna"},
                                           RefusedProgram{"Empty", "", "apsolutna"},
                                           RefusedProgram{"LineBreak", "/opt/a\nb/lumid", "kontrolni"}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace lumid::ui::desktop
