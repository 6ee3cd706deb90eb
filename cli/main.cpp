#include <charconv>
#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CardAccess.hpp"
#include "CardReport.hpp"
#include "CliError.hpp"
#include "ServeCommand.hpp"
#include "lumid/card/IDCardError.hpp"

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
    "\n"
    "Bez --reader koristi se prvi čitač.\n";

struct ReadOptions {
    std::optional<std::string> reader;
    bool tries = false;
    std::chrono::seconds cardWait{0};
};

std::chrono::seconds parseSeconds(std::string_view text) {
    int seconds = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (error != std::errc{} || end != text.data() + text.size() || seconds < 0) {
        throw CliError(ExitStatus::usage, "Neispravan broj sekundi: " + std::string(text));
    }
    return std::chrono::seconds(seconds);
}

ReadOptions parseReadOptions(const std::vector<std::string_view>& args) {
    ReadOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--tries") {
            options.tries = true;
        } else if (args[i] == "--reader" && i + 1 < args.size()) {
            options.reader = std::string(args[++i]);
        } else if (args[i] == "--wait" && i + 1 < args.size()) {
            options.cardWait = parseSeconds(args[++i]);
        } else {
            throw CliError(ExitStatus::usage,
                           "Nepoznata opcija: " + std::string(args[i]) + "\n\n" + std::string(usage));
        }
    }
    return options;
}

int runRead(const std::vector<std::string_view>& args) {
    const ReadOptions options = parseReadOptions(args);
    CardAccess access = openCard(options.reader, options.cardWait);
    const CardReport report = readCard(*access.card, access.slot->name(), options.tries);
    std::cout << toJson(report).dump(2) << '\n';
    return 0;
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
