#include <charconv>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CardAccess.hpp"
#include "CardReport.hpp"
#include "CliError.hpp"
#include "InstallCACommand.hpp"
#include "PINCommands.hpp"
#include "ReportCommand.hpp"
#include "SelfTestCommand.hpp"
#include "ServeCommand.hpp"
#include "lumid/card/IDCardError.hpp"
#include "lumid/monitor/AppSettings.hpp"
#include "lumid/monitor/ModuleRegistration.hpp"

namespace lumid::cli {
namespace {

constexpr std::string_view usage =
    "Upotreba: lumid-cli <komanda> [opcije]\n"
    "\n"
    "Komande:\n"
    "  readers                           ispiši nazive čitača, jedan po redu\n"
    "  read [--reader NAZIV] [--tries] [--wait SEKUNDE]\n"
    "                                    pročitaj karticu i ispiši JSON; --wait čeka karticu\n"
    "  serve [--reader NAZIV]            pokreni servis za potpisivanje za ePorezi (do Ctrl+C)\n"
    "  register-module [--module PUTANJA]\n"
    "                                    registruj PKCS#11 modul za ovog korisnika: p11-kit,\n"
    "                                    Chromium (~/.pki/nssdb) i profili Firefox-a\n"
    "  register-module --unregister      ukloni te registracije\n"
    "  tries [--reader NAZIV] [--wait SEKUNDE]\n"
    "                                    ispiši koliko je pokušaja PIN-a ostalo (JSON)\n"
    "  change-pin [--reader NAZIV] [--wait SEKUNDE]\n"
    "                                    promeni PIN kartice\n"
    "  install-ca                        instaliraj sertifikate MUP CA u bazu sertifikata korisnika\n"
    "  selftest                          probni potpis karticom, istim putem kao browser\n"
    "  report --out DATOTEKA [--reader NAZIV] [--wait SEKUNDE]\n"
    "                                    sačuvaj podatke sa kartice kao PDF za štampu\n"
    "\n"
    "Bez --reader koristi se prvi čitač. Bez --module registruje se modul iz stabla gradnje\n"
    "(pored lumid-cli), inače instalirani. PIN se ne navodi u komandi: unosi se bez prikaza, ili\n"
    "red po red sa standardnog ulaza kada on nije terminal.\n";

std::chrono::seconds parseSeconds(std::string_view text) {
    int seconds = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (error != std::errc{} || end != text.data() + text.size() || seconds < 0) {
        throw CliError(ExitStatus::usage, "Neispravan broj sekundi: " + std::string(text));
    }
    return std::chrono::seconds(seconds);
}

[[noreturn]] void refuseOption(std::string_view option) {
    throw CliError(ExitStatus::usage,
                   "Nepoznata opcija: " + std::string(option) + "\n\n" + std::string(usage));
}

// --reader NAME and --wait SECONDS; any other argument goes to `other`, which returns false for one it
// does not know either.
CardChoice parseCardChoice(const std::vector<std::string_view>& args,
                           const std::function<bool(std::string_view)>& other = {}) {
    CardChoice choice;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--reader" && i + 1 < args.size()) {
            choice.reader = std::string(args[++i]);
        } else if (args[i] == "--wait" && i + 1 < args.size()) {
            choice.cardWait = parseSeconds(args[++i]);
        } else if (!other || !other(args[i])) {
            refuseOption(args[i]);
        }
    }
    return choice;
}

int runRead(const std::vector<std::string_view>& args) {
    bool tries = false;
    const CardChoice choice = parseCardChoice(args, [&](std::string_view option) {
        if (option != "--tries") return false;
        tries = true;
        return true;
    });
    CardAccess access = openCard(choice);
    const CardReport report = readCard(*access.card, access.slot->name(), tries);
    std::cout << toJson(report).dump(2) << '\n';
    return 0;
}

// --out FILE, and the card choice.
int runReportCommand(const std::vector<std::string_view>& args) {
    std::optional<std::string> out;
    std::vector<std::string_view> cardArgs;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--out" && i + 1 < args.size()) {
            out = std::string(args[++i]);
        } else {
            cardArgs.push_back(args[i]);
        }
    }
    const CardChoice choice = parseCardChoice(cardArgs);
    if (!out) throw CliError(ExitStatus::usage, "Uz report navedi --out DATOTEKA\n\n" + std::string(usage));
    return runReport(choice, *out);
}

int runNoOptions(const std::vector<std::string_view>& args, int (*command)()) {
    if (!args.empty()) refuseOption(args.front());
    return command();
}

int runServeCommand(const std::vector<std::string_view>& args) {
    std::optional<std::string> reader;
    if (args.size() == 2 && args[0] == "--reader") {
        reader = std::string(args[1]);
    } else if (!args.empty()) {
        throw CliError(ExitStatus::usage, std::string(usage));
    }
    return runServe(reader);
}

int runReaders(const std::vector<std::string_view>& args) {
    if (!args.empty()) throw CliError(ExitStatus::usage, std::string(usage));
    for (const auto& name : listReaders()) std::cout << name << '\n';
    return 0;
}

struct RegisterOptions {
    std::optional<std::string> module;
    bool unregister = false;
};

RegisterOptions parseRegisterOptions(const std::vector<std::string_view>& args) {
    RegisterOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--unregister") {
            options.unregister = true;
        } else if (args[i] == "--module") {
            if (i + 1 == args.size()) throw CliError(ExitStatus::usage, "Uz --module navedi putanju modula");
            options.module = std::string(args[++i]);
        } else {
            throw CliError(ExitStatus::usage,
                           "Nepoznata opcija: " + std::string(args[i]) + "\n\n" + std::string(usage));
        }
    }
    if (options.unregister && options.module) {
        throw CliError(ExitStatus::usage, "--module se ne koristi uz --unregister");
    }
    return options;
}

// The module to register: --module made absolute, or the one next to the build tree, or the installed one.
std::filesystem::path moduleToRegister(const RegisterOptions& options) {
    if (options.module) {
        if (options.module->empty()) throw CliError(ExitStatus::usage, "Prazna putanja modula");
        const auto path = std::filesystem::absolute(*options.module).lexically_normal();
        if (const auto problem = monitor::moduleProblem(path)) throw CliError(ExitStatus::usage, *problem);
        return path;
    }
    const auto found = monitor::pkcs11ModulePath(monitor::currentProgramDirectory());
    if (!found) {
        throw CliError(ExitStatus::registration, "PKCS#11 modul nije pronađen (ni pored lumid-cli ni u " +
                                                     monitor::installedPKCS11ModulePath().string() +
                                                     "); navedi ga sa --module PUTANJA");
    }
    if (const auto problem = monitor::moduleProblem(*found))
        throw CliError(ExitStatus::registration, *problem);
    return *found;
}

int registerOrUnregister(const RegisterOptions& options) {
    std::optional<std::filesystem::path> module;
    if (!options.unregister) module = moduleToRegister(options);
    const auto report = module ? monitor::registerModuleForUser(*module) : monitor::unregisterModuleForUser();
    if (report.problem) throw CliError(ExitStatus::registration, *report.problem);
    for (const auto& result : report.places) {
        (result.outcome == monitor::Outcome::failed ? std::cerr : std::cout)
            << monitor::describe(result) << '\n';
    }
    if (report.succeeded()) return 0;
    std::cerr << (module ? "Modul nije registrovan na svim mestima." : "Modul nije uklonjen sa svih mesta.")
              << '\n';
    return static_cast<int>(ExitStatus::registration);
}

int runRegisterModule(const std::vector<std::string_view>& args) {
    const RegisterOptions options = parseRegisterOptions(args);
    try {
        return registerOrUnregister(options);
    } catch (const std::filesystem::filesystem_error& error) {
        throw CliError(ExitStatus::registration, std::string("Greška sistema datoteka: ") + error.what());
    }
}

int run(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        std::cout << usage;
        return args.empty() ? static_cast<int>(ExitStatus::usage) : 0;
    }
    const std::vector<std::string_view> rest(args.begin() + 1, args.end());
    try {
        if (args[0] == "read") return runRead(rest);
        if (args[0] == "readers") return runReaders(rest);
        if (args[0] == "serve") return runServeCommand(rest);
        if (args[0] == "register-module") return runRegisterModule(rest);
        if (args[0] == "tries") return runTries(parseCardChoice(rest));
        if (args[0] == "change-pin") return runChangePIN(parseCardChoice(rest));
        if (args[0] == "install-ca") return runNoOptions(rest, runInstallCA);
        if (args[0] == "selftest") return runNoOptions(rest, runSelfTest);
        if (args[0] == "report") return runReportCommand(rest);
        throw CliError(ExitStatus::usage,
                       "Nepoznata komanda: " + std::string(args[0]) + "\n\n" + std::string(usage));
    } catch (const CliError& error) {
        std::cerr << error.what() << '\n';
        return static_cast<int>(error.status());
    } catch (const card::IDCardError& error) {
        std::cerr << error.errorDescription() << '\n';
        return static_cast<int>(ExitStatus::cardError);
    } catch (const card::TransmissionError& error) {
        std::cerr << "Veza sa karticom je prekinuta: " << error.what() << '\n';
        return static_cast<int>(ExitStatus::noCard);
    }
}

}  // namespace
}  // namespace lumid::cli

int main(int argc, char** argv) {
    return lumid::cli::run(argc, argv);
}
