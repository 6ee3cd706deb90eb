// After `lumid-cli register-module` in a temporary home, with the virtual card in the test reader:
// NSS (certutil on Chromium's database) lists the card's certificates, and p11-kit lists the module and
// its token. OpenSC's module, which p11-kit would load from /usr/share/p11-kit/modules, is switched off
// in the temporary home and that is checked (without pcscd) before p11-kit may reach the card.
#include <unistd.h>

#include <algorithm>

#include "RegistrationHome.hpp"
#include "VirtualReader.hpp"

namespace lumid::registration {
namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A holder of its own (document number), so that the token label differs from a default card that
// someone runs by hand in the first virtual reader.
nlohmann::json registrationCard() {
    return {{"holder", {{"document", {{"1546", "550011223"}}}}}};
}

// p11-kit ignores the user's configuration for root, so as root p11-kit runs as nobody (the temporary
// home is readable by all); nothing when that is not possible.
std::optional<std::vector<std::string>> p11KitCommand() {
    std::vector<std::string> command;
    if (geteuid() == 0) {
        if (!fs::exists("/usr/bin/setpriv")) return std::nullopt;
        command = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    command.insert(command.end(), {"p11-kit", "list-modules"});
    return command;
}

// The names of the modules in `p11-kit list-modules` output ("name: library" lines at the left margin).
std::vector<std::string> p11KitModuleLines(const std::string& output) {
    std::vector<std::string> modules;
    for (const auto& line : linesOf(output)) {
        if (!line.empty() && line[0] != ' ' && line[0] != '\t') modules.push_back(line);
    }
    return modules;
}

class RegisteredModule : public e2e::RealStack {};

TEST_F(RegisteredModule, NssAndP11KitSeeTheCardsCertificates) {
    TemporaryHome home;
    // Run as root, the registration would also write the machine's p11-kit module directory.
    const ScopedEnvironment noSystemModules("LUMID_P11KIT_SYSTEM_MODULES", "");
    fs::permissions(home.path(), fs::perms(0755), fs::perm_options::replace);
    // OpenSC must not talk to the virtual card: enabled only in a program that does not exist.
    const fs::path modules = home.path() / ".config" / "pkcs11" / "modules";
    writeText(modules / "opensc-pkcs11.module", "enable-in: lumid-registration-test-no-such-program\n");

    insertVirtualCard(registrationCard());
    const auto registered = runCli({"register-module"});
    ASSERT_EQ(registered.exitStatus, 0) << registered.out << registered.err;

    // The module in Chromium's database sees the card in the test reader.
    std::string label;
    for (const auto& module : listNssModules(home.chromiumDatabase())) {
        if (module.name != "Lumid") continue;
        EXPECT_EQ(module.library, builtModule.string());
        for (const auto& [slot, token] : module.slotTokens) {
            if (slot == e2e::readerName) label = token;
        }
    }
    ASSERT_FALSE(label.empty()) << "no token in " << e2e::readerName;
    EXPECT_TRUE(contains(label, "550011223")) << label;

    // certutil lists both certificates as TOKEN:NICKNAME.
    const auto certificates =
        runProcess({"certutil", "-L", "-h", "all", "-d", "sql:" + home.chromiumDatabase().string()});
    ASSERT_EQ(certificates.exitStatus, 0) << certificates.out << certificates.err;
    std::vector<std::string> onCard;
    for (const auto& line : linesOf(certificates.out)) {
        if (line.starts_with(label + ":")) onCard.push_back(trimmed(line));
    }
    ASSERT_EQ(onCard.size(), 2u) << certificates.out;
    EXPECT_TRUE(std::any_of(onCard.begin(), onCard.end(), [](const std::string& line) {
        return contains(line, " Auth");
    })) << certificates.out;
    EXPECT_TRUE(std::any_of(onCard.begin(), onCard.end(), [](const std::string& line) {
        return contains(line, " Sign");
    })) << certificates.out;

    // p11-kit: first without pcscd, to see that OpenSC is off and our module is on.
    const auto command = p11KitCommand();
    if (!command) GTEST_SKIP() << "running as root without setpriv: p11-kit would ignore the temporary home";
    const auto offline =
        runProcess(*command, {"PCSCLITE_CSOCK_NAME=/nonexistent/lumid-registration/pcscd.comm"});
    ASSERT_EQ(offline.exitStatus, 0) << offline.out << offline.err;
    const auto offlineModules = p11KitModuleLines(offline.out);
    ASSERT_TRUE(std::none_of(offlineModules.begin(), offlineModules.end(),
                             [](const std::string& line) { return line.starts_with("opensc"); }))
        << "OpenSC's module is not switched off; p11-kit is not run against the card\n"
        << offline.out;
    ASSERT_TRUE(std::count(offlineModules.begin(), offlineModules.end(), "lumid: " + builtModule.string()) ==
                1)
        << offline.out;

    // Then with pcscd: our module presents the card's token.
    const auto online = runProcess(*command);
    ASSERT_EQ(online.exitStatus, 0) << online.out << online.err;
    const auto onlineModules = p11KitModuleLines(online.out);
    EXPECT_EQ(std::count(onlineModules.begin(), onlineModules.end(), "lumid: " + builtModule.string()), 1)
        << online.out;
    EXPECT_TRUE(std::none_of(onlineModules.begin(), onlineModules.end(), [](const std::string& line) {
        return line.starts_with("opensc");
    })) << online.out;
    EXPECT_TRUE(contains(online.out, "    token: " + label + "\n")) << online.out;
}

}  // namespace
}  // namespace lumid::registration
