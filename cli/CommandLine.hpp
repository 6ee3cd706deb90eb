#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumid::cli {

// One option of a subcommand: a switch ("--tries") or an option with a value ("--reader NAZIV").
struct OptionSpec {
    std::string_view name;
    std::string_view valueName;  // empty for a switch
    std::string_view help;
    // What the user must give after it, in "Uz --module navedi putanju modula".
    std::string_view valueWanted = {};
};

// The options given to one subcommand.
class ParsedOptions {
public:
    bool has(std::string_view name) const { return values_.contains(std::string(name)); }
    // The option's value; nothing when it was not given.
    std::optional<std::string> value(std::string_view name) const;
    // The word given without an option (a file), for a subcommand that takes one.
    const std::optional<std::string>& operand() const { return operand_; }

private:
    friend class CommandLine;
    std::map<std::string, std::string> values_;
    std::optional<std::string> operand_;
};

// A line of the overview: how the subcommand is called and what it does (lines separated by '\n').
struct UsageLine {
    std::string_view synopsis;
    std::string_view does;
};

struct CommandSpec {
    std::string_view name;
    std::vector<UsageLine> usage;
    std::vector<OptionSpec> options;
    std::function<int(const ParsedOptions&)> run;
    // The subcommand also takes one word that is not an option (a file); its usage names it.
    bool takesOperand = false;
};

// lumid-cli's subcommands with their options: parses the arguments, answers --help (also of one
// subcommand) and --version, and runs the subcommand. Usage errors throw CliError(ExitStatus::usage)
// with the text the user sees.
class CommandLine {
public:
    CommandLine(std::vector<CommandSpec> commands, std::string_view version, std::string_view footnote);

    // The exit status; what the subcommand prints goes to std::cout and std::cerr.
    int run(const std::vector<std::string_view>& args) const;

    // The overview of every subcommand, as `lumid-cli --help` prints it.
    std::string overview() const;
    // One subcommand's help, as `lumid-cli NAME --help` prints it.
    std::string help(const CommandSpec& command) const;
    ParsedOptions parse(const CommandSpec& command, const std::vector<std::string_view>& args) const;

private:
    const CommandSpec* find(std::string_view name) const;

    std::vector<CommandSpec> commands_;
    std::string_view version_;
    std::string_view footnote_;
};

}  // namespace lumid::cli
