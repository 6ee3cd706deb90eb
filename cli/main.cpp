/*
 * Maps the words of a command line to the functions that carry them out. main passes its arguments
 * to run, which hands them to the one CommandLine table; the handler chosen there reads its
 * options back by name, builds a card choice or a module path from them and calls the card or
 * registration code. Handlers report failure mostly by throwing, and run turns the exception into
 * a message on standard error and an exit status. An option's name therefore has to be the same in
 * the table and in the handler that asks for it.
 */
#include <charconv>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CardAccess.hpp"
#include "CardReport.hpp"
#include "CliError.hpp"
#include "CommandLine.hpp"
#include "InstallCACommand.hpp"
#include "PINCommands.hpp"
#include "ReportCommand.hpp"
#include "SelfTestCommand.hpp"
#include "ServeCommand.hpp"
#include "SignPDFCommand.hpp"
#include "lumid/card/IDCardError.hpp"
#include "lumid/monitor/AppSettings.hpp"
#include "lumid/monitor/ModuleRegistration.hpp"

namespace lumid::cli {
namespace {

constexpr std::string_view footnote =
    "Bez --reader koristi se prvi čitač u kome je kartica (bez kartice prvi čitač).\n"
    "Bez --module registruje se modul iz stabla gradnje (pored lumid-cli), inače instalirani.\n"
    "PIN se ne navodi u komandi: unosi se bez prikaza, ili red po red sa standardnog ulaza kada on\n"
    "nije terminal.\n"
    "\n"
    "lumid-cli <komanda> --help opisuje komandu, lumid-cli --version ispisuje verziju.\n";

// Shared by the table entries that take a reader, so the wording is the same in the help of each.
// cardChoice and the serve entry look the value up by its literal name, which has to change
// together with this one.
const OptionSpec readerOption{"--reader", "NAZIV",
                              "čitač po nazivu (lumid-cli readers); bez nje prvi čitač u kome je kartica",
                              "naziv čitača"};
const OptionSpec waitOption{"--wait", "SEKUNDE", "čekaj karticu najviše toliko sekundi", "broj sekundi"};

// Accepts only a whole, non-negative decimal number that fits an int. from_chars stops at the
// first character it cannot use, so comparing end with the end of the text is what refuses "15s",
// where 15 is read and the s is left over. "-3" is read completely and fails the sign check; an
// empty text or a number too large for int comes back as an error.
std::chrono::seconds parseSeconds(std::string_view text) {
    int seconds = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (error != std::errc{} || end != text.data() + text.size() || seconds < 0) {
        throw CliError(ExitStatus::usage, "Neispravan broj sekundi: " + std::string(text));
    }
    return std::chrono::seconds(seconds);
}

// Without --wait, cardWait keeps the default that CardChoice gives it. A malformed number throws
// here, before the command has opened a card.
CardChoice cardChoice(const ParsedOptions& options) {
    CardChoice choice;
    choice.reader = options.value("--reader");
    if (const auto wait = options.value("--wait")) choice.cardWait = parseSeconds(*wait);
    return choice;
}

int runRead(const ParsedOptions& options) {
    CardAccess access = openCard(cardChoice(options));
    // The whole report is built before anything is printed, so a card that fails midway leaves no
    // partial JSON on standard output.
    const CardReport report = readCard(*access.card, access.slot->name(), options.has("--tries"));
    std::cout << toJson(report).dump(2) << '\n';
    return 0;
}

int runReaders(const ParsedOptions&) {
    for (const auto& name : listReaders()) std::cout << name << '\n';
    return 0;
}

// The module to register: --module made absolute, or the one next to the build tree, or the installed one.
std::filesystem::path moduleToRegister(const std::optional<std::string>& module) {
    if (module) {
        // Refused first, so that an empty value is a usage error whatever absolute() makes of an
        // empty path.
        if (module->empty()) throw CliError(ExitStatus::usage, "Prazna putanja modula");
        // A relative path would mean something else from another directory. Given in /home/u/src,
        // ../build/m.so becomes /home/u/build/m.so; lexically_normal works on the text alone and
        // does not resolve symbolic links.
        const auto path = std::filesystem::absolute(*module).lexically_normal();
        if (const auto problem = monitor::moduleProblem(path)) throw CliError(ExitStatus::usage, *problem);
        return path;
    }
    const auto found = monitor::pkcs11ModulePath(monitor::currentProgramDirectory());
    if (!found) {
        throw CliError(ExitStatus::registration, "PKCS#11 modul nije pronađen (ni pored lumid-cli ni u " +
                                                     monitor::installedPKCS11ModulePath().string() +
                                                     "); navedi ga sa --module PUTANJA");
    }
    // The same check as for --module, but with the registration status: the user did not type this
    // path, so it is not a usage error.
    if (const auto problem = monitor::moduleProblem(*found))
        throw CliError(ExitStatus::registration, *problem);
    return *found;
}

int registerOrUnregister(const ParsedOptions& options) {
    const bool unregister = options.has("--unregister");
    if (unregister && options.has("--module")) {
        throw CliError(ExitStatus::usage, "--module se ne koristi uz --unregister");
    }
    // Staying empty means unregister. moduleToRegister returns a path or throws, so both the
    // choice of call and the closing message can simply test module.
    std::optional<std::filesystem::path> module;
    if (!unregister) module = moduleToRegister(options.value("--module"));
    const auto report = module ? monitor::registerModuleForUser(*module) : monitor::unregisterModuleForUser();
    // A problem with the operation as a whole ends it here, before any place is listed. A failure
    // at a single place is printed by the loop instead, next to the results of the other places,
    // and still gives the registration status at the end.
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

// run has no handler for filesystem_error, so it becomes a CliError here. Otherwise a failing path
// operation would end the program through std::terminate, with no message of ours and no exit
// status.
int runRegisterModule(const ParsedOptions& options) {
    try {
        return registerOrUnregister(options);
    } catch (const std::filesystem::filesystem_error& error) {
        throw CliError(ExitStatus::registration, std::string("Greška sistema datoteka: ") + error.what());
    }
}

int runReportCommand(const ParsedOptions& options) {
    const auto out = options.value("--out");
    // Checked before runReport is called, so a forgotten --out is reported without waiting for a
    // card.
    if (!out) throw CliError(ExitStatus::usage, "Uz report navedi --out DATOTEKA");
    return runReport(cardChoice(options), *out);
}

// Built on the first call and kept until the program ends, so the returned reference stays valid.
// Each entry gives the name, the usage lines, the options and the handler. An option with an empty
// second field, such as --tries, takes no value and is asked for with has(). sign-pdf, the only
// command whose usage shows a bare file name, is also the only entry with a closing true.
const CommandLine& commandLine() {
    static const CommandLine line(
        {
            {"readers", {{"readers", "ispiši nazive čitača, jedan po redu"}}, {}, runReaders},
            {"read",
             {{"read [--reader NAZIV] [--tries] [--wait SEKUNDE]",
               "pročitaj karticu i ispiši JSON; --wait čeka karticu"}},
             {readerOption, {"--tries", "", "ispiši i koliko je pokušaja PIN-a ostalo"}, waitOption},
             runRead},
            {"serve",
             {{"serve [--reader NAZIV]", "pokreni servis za potpisivanje za ePorezi (do Ctrl+C)"}},
             {readerOption},
             [](const ParsedOptions& options) { return runServe(options.value("--reader")); }},
            {"register-module",
             {{"register-module [--module PUTANJA]",
               "registruj PKCS#11 modul za ovog korisnika: p11-kit,\nChromium (~/.pki/nssdb) i profili "
               "Firefox-a"},
              {"register-module --unregister", "ukloni te registracije"}},
             {{"--module", "PUTANJA", "registruj ovaj modul umesto pronađenog", "putanju modula"},
              {"--unregister", "", "ukloni registracije umesto da ih napraviš"}},
             runRegisterModule},
            {"tries",
             {{"tries [--reader NAZIV] [--wait SEKUNDE]", "ispiši koliko je pokušaja PIN-a ostalo (JSON)"}},
             {readerOption, waitOption},
             [](const ParsedOptions& options) { return runTries(cardChoice(options)); }},
            {"change-pin",
             {{"change-pin [--reader NAZIV] [--wait SEKUNDE]", "promeni PIN kartice"}},
             {readerOption, waitOption},
             [](const ParsedOptions& options) { return runChangePIN(cardChoice(options)); }},
            {"install-ca",
             {{"install-ca", "instaliraj sertifikate MUP CA u bazu sertifikata korisnika"}},
             {},
             [](const ParsedOptions&) { return runInstallCA(); }},
            {"selftest",
             {{"selftest", "probni potpis karticom, istim putem kao browser"}},
             {},
             [](const ParsedOptions&) { return runSelfTest(); }},
            {"report",
             {{"report --out DATOTEKA [--reader NAZIV] [--wait SEKUNDE]",
               "sačuvaj podatke sa kartice kao PDF za štampu"}},
             {{"--out", "DATOTEKA", "PDF datoteka koju treba napisati", "datoteku"},
              readerOption,
              waitOption},
             runReportCommand},
            {"sign-pdf",
             {{"sign-pdf DATOTEKA --out DATOTEKA [opcije]",
               "potpiši PDF karticom (PAdES) u kopiju --out"}},
             {{"--out", "DATOTEKA", "potpisana kopija (postojeća se zamenjuje)", "datoteku"},
              readerOption,
              {"--reason", "TEKST", "razlog potpisivanja", "razlog"},
              {"--location", "TEKST", "mesto potpisivanja", "mesto"},
              {"--visible", "STRANA,X,Y,ŠIRINA,VISINA",
               "vidljiv potpis na strani (od 1), pravougaonik u tačkama\nod donjeg levog ugla",
               "stranu i pravougaonik"},
              {"--timestamp-url", "ADRESA",
               "vremenski žig (PAdES B-T) ovog servisa (RFC 3161);\nbez nje servis iz podešavanja aplikacije",
               "adresu servisa za vremenski žig"},
              waitOption},
             [](const ParsedOptions& options) { return runSignPDF(cardChoice(options), options); },
             true},
        },
        LUMID_VERSION, footnote);
    return line;
}

// Only these three exception types are turned into an exit status, so a handler has to convert any
// other that it expects, as runRegisterModule does.
int run(int argc, char** argv) {
    try {
        // Leaves out the program name. The views point into argv, which lives as long as the
        // program, so the text need not be copied.
        return commandLine().run(std::vector<std::string_view>(argv + 1, argv + argc));
    } catch (const CliError& error) {
        std::cerr << error.what() << '\n';
        return static_cast<int>(error.status());
    } catch (const card::IDCardError& error) {
        std::cerr << error.errorDescription() << '\n';
        return static_cast<int>(ExitStatus::cardError);
    } catch (const card::TransmissionError& error) {
        // A lost connection ends with noCard, not cardError, so a calling script can tell it from
        // the errors that IDCardError reports.
        std::cerr << "Veza sa karticom je prekinuta: " << error.what() << '\n';
        return static_cast<int>(ExitStatus::noCard);
    }
}

}  // namespace
}  // namespace lumid::cli

int main(int argc, char** argv) {
    return lumid::cli::run(argc, argv);
}
