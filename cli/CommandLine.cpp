/*
 * Turns a table of command descriptions into argument parsing, help text and dispatch. run()
 * settles the general cases first (no arguments, help, version), then looks up the first word,
 * answers a help request for that command, and otherwise passes the remaining words through
 * parse() to the command's own function, whose return value becomes the exit status. The help
 * texts come from the same table that parse() checks against, so the two stay in step.
 */
#include "CommandLine.hpp"

#include <algorithm>
#include <iostream>

#include "CliError.hpp"

namespace lumid::cli {
namespace {

// Where descriptions start: of the subcommands in the overview, of the options in a subcommand's help.
constexpr std::size_t overviewColumn = 36;
constexpr std::size_t optionColumn = 22;
// How far a subcommand's help indents what a usage line does.
constexpr std::size_t doesIndent = 6;

// `text`'s lines, each after `indent` spaces.
void appendIndented(std::string& out, std::string_view text, std::size_t indent) {
    // Without a further newline `end` is npos, and substr clamps the huge length to the rest of
    // the text. Empty text still gives one line holding just the indent.
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find('\n', start);
        out.append(indent, ' ');
        out += text.substr(start, end - start);
        out += '\n';
        if (end == std::string_view::npos) return;
        start = end + 1;
    }
}

// `lead`, then `text` from `column` on; a lead too long for the column puts the text on the next line.
void appendColumns(std::string& out, std::string_view lead, std::string_view text, std::size_t column) {
    out += lead;
    // The extra 1 keeps at least one space between lead and text. With column 22, a lead of 21
    // characters fits and gets one space; one of 22 moves the text to the next line.
    const bool fits = lead.size() + 1 <= column;
    if (fits) {
        out.append(column - lead.size(), ' ');
    } else {
        out += '\n';
    }
    std::string lines;
    // Every line gets the full indent here; when the lead has already filled that width, the first
    // line's indent is cut off again.
    appendIndented(lines, text, column);
    // The first line continues `lead` when it fits.
    out += fits ? lines.substr(column) : lines;
}

bool isHelp(std::string_view arg) {
    return arg == "--help" || arg == "-h";
}

}  // namespace

// A switch that was given yields an empty string, not nullopt, because parse() stores one for it.
std::optional<std::string> ParsedOptions::value(std::string_view name) const {
    const auto found = values_.find(std::string(name));
    if (found == values_.end()) return std::nullopt;
    return found->second;
}

// The version, the footnote and the texts inside the specs are views, so what they point to must
// outlive this object.
CommandLine::CommandLine(std::vector<CommandSpec> commands, std::string_view version,
                         std::string_view footnote)
    : commands_(std::move(commands)), version_(version), footnote_(footnote) {}

std::string CommandLine::overview() const {
    std::string out = "Upotreba: lumid-cli <komanda> [opcije]\n\nKomande:\n";
    for (const auto& command : commands_) {
        for (const auto& line : command.usage) {
            appendColumns(out, "  " + std::string(line.synopsis), line.does, overviewColumn);
        }
    }
    out += '\n';
    out += footnote_;
    return out;
}

std::string CommandLine::help(const CommandSpec& command) const {
    std::string out = "Upotreba:\n";
    for (const auto& line : command.usage) {
        out += "  lumid-cli " + std::string(line.synopsis) + '\n';
        appendIndented(out, line.does, doesIndent);
    }
    if (!command.options.empty()) {
        out += "\nOpcije:\n";
        for (const auto& option : command.options) {
            std::string lead = "  " + std::string(option.name);
            if (!option.valueName.empty()) lead += " " + std::string(option.valueName);
            appendColumns(out, lead, option.help, optionColumn);
        }
    }
    return out;
}

ParsedOptions CommandLine::parse(const CommandSpec& command,
                                 const std::vector<std::string_view>& args) const {
    ParsedOptions parsed;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto option = std::find_if(command.options.begin(), command.options.end(),
                                         [&](const OptionSpec& spec) { return spec.name == args[i]; });
        if (option == command.options.end()) {
            // Known options are matched first, so this sees just the other words. A second
            // operand, or a word starting with '-', falls through to the error.
            if (command.takesOperand && !parsed.operand_ && !args[i].starts_with('-')) {
                parsed.operand_ = std::string(args[i]);
                continue;
            }
            throw CliError(ExitStatus::usage,
                           "Nepoznata opcija: " + std::string(args[i]) + "\n\n" + help(command));
        }
        std::string value;
        if (!option->valueName.empty()) {
            if (i + 1 == args.size()) {
                throw CliError(ExitStatus::usage, "Uz " + std::string(option->name) + " navedi " +
                                                      std::string(option->valueWanted));
            }
            // The value is the next word, whatever it looks like; ++i keeps the loop from reading
            // it again as an option.
            value = std::string(args[++i]);
        }
        // An option given twice keeps its last value.
        parsed.values_[std::string(option->name)] = std::move(value);
    }
    return parsed;
}

const CommandSpec* CommandLine::find(std::string_view name) const {
    const auto found = std::find_if(commands_.begin(), commands_.end(),
                                    [&](const CommandSpec& command) { return command.name == name; });
    return found == commands_.end() ? nullptr : &*found;
}

int CommandLine::run(const std::vector<std::string_view>& args) const {
    if (args.empty()) {
        std::cout << overview();
        return static_cast<int>(ExitStatus::usage);
    }
    if (isHelp(args[0]) || args[0] == "help") {
        std::cout << overview();
        return 0;
    }
    if (args[0] == "--version") {
        std::cout << "lumid-cli " << version_ << '\n';
        return 0;
    }
    const CommandSpec* command = find(args[0]);
    if (!command)
        throw CliError(ExitStatus::usage, "Nepoznata komanda: " + std::string(args[0]) + "\n\n" + overview());
    const std::vector<std::string_view> rest(args.begin() + 1, args.end());
    // Tested before parse(), so help appears even when the other words would be refused.
    if (std::any_of(rest.begin(), rest.end(), isHelp)) {
        std::cout << help(*command);
        return 0;
    }
    return command->run(parse(*command, rest));
}

}  // namespace lumid::cli
