// lumid-cli's command line: options parsed against each subcommand's table (switches, values, what
// is missing or unknown), the overview's and a subcommand's help laid out in columns, --help and
// --version answered before any subcommand runs; and the real program's answers to wrong command
// lines, which never reach the card.
#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "CliError.hpp"
#include "CommandLine.hpp"
#include "Process.hpp"
#include "SignPDFCommand.hpp"

namespace lumid::cli {
namespace {

// Collects what the code under test writes to std::cout.
class CapturedOutput {
public:
    // rdbuf installs the new buffer and returns the old one, so a single call both redirects the
    // output and remembers what to put back.
    CapturedOutput() : previous_(std::cout.rdbuf(text_.rdbuf())) {}
    // The body runs before the members are destroyed, so std::cout has left text_'s buffer by the
    // time that buffer goes.
    ~CapturedOutput() { std::cout.rdbuf(previous_); }
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;
    std::string text() const { return text_.str(); }

private:
    // Must stay above previous_: members are initialised in declaration order, and previous_'s
    // initialiser already uses text_'s buffer.
    std::ostringstream text_;
    std::streambuf* previous_;
};

// Two subcommands: fetch has a switch, an option with a value and a two-line description; the
// other has no options and a name too long for its column. gtest builds a fresh fixture for each
// test, so ran starts out empty.
class CommandLineTest : public ::testing::Test {
protected:
    // An option is listed as name, value placeholder, help text and the phrase for a missing
    // value: --from without a word after it gives "Uz --from navedi naziv izvora". An empty
    // placeholder makes a switch, which takes no value.
    CommandLine line{{{"fetch",
                       {{"fetch [--from NAZIV] [--all]", "donesi nešto\ni još nešto"}},
                       {{"--from", "NAZIV", "odakle", "naziv izvora"}, {"--all", "", "sve"}},
                       [this](const ParsedOptions& options) {
                           ran = options;
                           // Not 0, so a test can tell that run passes the handler's own result
                           // on.
                           return 7;
                       }},
                      {"a-subcommand-with-a-much-longer-name",
                       {{"a-subcommand-with-a-much-longer-name", "dugo"}},
                       {},
                       [](const ParsedOptions&) { return 0; }}},
                     "1.2.3",
                     "Napomena.\n"};
    // Empty until fetch's handler runs, which is how the tests show that a refused line or a help
    // request didn't get that far. The long-named subcommand leaves no trace here.
    std::optional<ParsedOptions> ran;
};

struct ParseCase {
    const char* name;
    std::vector<std::string_view> args;
    // Nothing when --from is absent, which differs from an empty value: --from followed by an
    // empty word yields an empty string.
    std::optional<std::string> from;  // --from's value
    bool all;
    std::string error;  // the start of the usage error, or empty
};

// CommandLineTest already derives from ::testing::Test, so the parameter comes through
// WithParamInterface; TestWithParam would add a second Test base.
class Parsing : public CommandLineTest, public ::testing::WithParamInterface<ParseCase> {};

// run either returns the handler's status or throws CliError, and a case expects one or the other.
// --from takes the next word whatever it looks like, so --from --all gives the value --all and
// leaves the switch off; a repeated --from keeps the last value.
TEST_P(Parsing, FollowsTheSubcommandsOptions) {
    const auto& c = GetParam();
    std::vector<std::string_view> args{"fetch"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    try {
        EXPECT_EQ(line.run(args), 7);
        ASSERT_TRUE(c.error.empty()) << "accepted";
        ASSERT_TRUE(ran);
        EXPECT_EQ(ran->value("--from"), c.from);
        EXPECT_EQ(ran->has("--all"), c.all);
    } catch (const CliError& error) {
        EXPECT_EQ(error.status(), ExitStatus::usage);
        // Needed beside the prefix check below: any string starts with the empty string, so a
        // valid line refused by mistake would pass that check.
        EXPECT_FALSE(c.error.empty()) << "refused: " << error.what();
        EXPECT_TRUE(std::string(error.what()).starts_with(c.error)) << error.what();
        EXPECT_FALSE(ran) << "the subcommand ran";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Parsing,
    ::testing::Values(
        ParseCase{"Nothing", {}, std::nullopt, false, ""},
        ParseCase{"Switch", {"--all"}, std::nullopt, true, ""},
        ParseCase{"Value", {"--from", "x y"}, "x y", false, ""},
        ParseCase{"EmptyValue", {"--from", ""}, "", false, ""},
        ParseCase{"ValueThatLooksLikeAnOption", {"--from", "--all"}, "--all", false, ""},
        ParseCase{"BothInAnyOrder", {"--all", "--from", "a"}, "a", true, ""},
        ParseCase{"LaterValueWins", {"--from", "a", "--from", "b"}, "b", false, ""},
        ParseCase{"MissingValue", {"--from"}, std::nullopt, false, "Uz --from navedi naziv izvora"},
        ParseCase{"UnknownOption",
                  {"--force"},
                  std::nullopt,
                  false,
                  "Nepoznata opcija: --force\n\nUpotreba:\n  lumid-cli fetch"},
        ParseCase{"StrayWord", {"now"}, std::nullopt, false, "Nepoznata opcija: now"},
        ParseCase{"SwitchWithAValue", {"--all=yes"}, std::nullopt, false, "Nepoznata opcija: --all=yes"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// A subcommand that takes a file besides its options.
class OperandTest : public ::testing::Test {
protected:
    // The closing true in the entry lets take accept one word that is no option; fetch above lacks
    // it and refuses the word now as an unknown option.
    CommandLine line{{{"take",
                       {{"take DATOTEKA [--from NAZIV] [--all]", "uzmi datoteku"}},
                       {{"--from", "NAZIV", "odakle", "naziv izvora"}, {"--all", "", "sve"}},
                       [this](const ParsedOptions& options) {
                           ran = options;
                           return 0;
                       },
                       true}},
                     "1.2.3",
                     ""};
    std::optional<ParsedOptions> ran;
};

struct OperandCase {
    const char* name;
    std::vector<std::string_view> args;
    std::optional<std::string> operand;
    std::optional<std::string> from;
    std::string error;  // the start of the usage error, or empty
};

class Operands : public OperandTest, public ::testing::WithParamInterface<OperandCase> {};

// An option's value is taken before a word can count as the operand, so --from a.pdf leaves the
// operand empty. A second word, or one that starts with a dash, is refused as an unknown option:
// for a.pdf b.pdf the message names b.pdf, the first word that doesn't fit.
TEST_P(Operands, OneWordBesideTheOptions) {
    const auto& c = GetParam();
    std::vector<std::string_view> args{"take"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    try {
        EXPECT_EQ(line.run(args), 0);
        ASSERT_TRUE(c.error.empty()) << "accepted";
        ASSERT_TRUE(ran);
        EXPECT_EQ(ran->operand(), c.operand);
        EXPECT_EQ(ran->value("--from"), c.from);
    } catch (const CliError& error) {
        EXPECT_EQ(error.status(), ExitStatus::usage);
        EXPECT_FALSE(c.error.empty()) << "refused: " << error.what();
        EXPECT_TRUE(std::string(error.what()).starts_with(c.error)) << error.what();
        EXPECT_FALSE(ran) << "the subcommand ran";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Operands,
    ::testing::Values(OperandCase{"None", {}, std::nullopt, std::nullopt, ""},
                      OperandCase{"First", {"a.pdf", "--from", "x"}, "a.pdf", "x", ""},
                      OperandCase{"Last", {"--all", "--from", "x", "a b.pdf"}, "a b.pdf", "x", ""},
                      OperandCase{"OptionValueIsNotTheOperand", {"--from", "a.pdf"}, std::nullopt, "a.pdf", ""},
                      OperandCase{"SecondWord", {"a.pdf", "b.pdf"}, std::nullopt, std::nullopt,
                                  "Nepoznata opcija: b.pdf"},
                      OperandCase{"UnknownOptionIsNoOperand", {"-x"}, std::nullopt, std::nullopt,
                                  "Nepoznata opcija: -x"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// Descriptions start after 36 characters: two of indent, 28 for fetch's usage and six of padding.
// The other name is itself 36 long, 38 with the indent, so its description moves to the next line
// under the same column. A change of column width means recounting these spaces.
TEST_F(CommandLineTest, OverviewListsEverySubcommandInColumns) {
    EXPECT_EQ(line.overview(),
              "Upotreba: lumid-cli <komanda> [opcije]\n"
              "\n"
              "Komande:\n"
              "  fetch [--from NAZIV] [--all]      donesi nešto\n"
              "                                    i još nešto\n"
              "  a-subcommand-with-a-much-longer-name\n"
              "                                    dugo\n"
              "\n"
              "Napomena.\n");
}

struct AnswerCase {
    const char* name;
    std::vector<std::string_view> args;
    int status;
    std::string printed;
};

class Answers : public CommandLineTest, public ::testing::WithParamInterface<AnswerCase> {};

// Status 0 together with an empty ran shows that fetch's handler, which returns 7, was passed
// over.
TEST_P(Answers, ComeBeforeAnySubcommandRuns) {
    const CapturedOutput output;
    EXPECT_EQ(line.run(GetParam().args), GetParam().status);
    EXPECT_EQ(output.text(), GetParam().printed);
    EXPECT_FALSE(ran);
}

// Option texts start after 22 characters: 2 + 12 + 8 for --from NAZIV, 2 + 5 + 15 for --all. The
// fixture's closing note belongs to the overview and doesn't appear here; a subcommand without
// options drops the Opcije section as well.
const std::string fetchHelp =
    "Upotreba:\n"
    "  lumid-cli fetch [--from NAZIV] [--all]\n"
    "      donesi nešto\n"
    "      i još nešto\n"
    "\n"
    "Opcije:\n"
    "  --from NAZIV        odakle\n"
    "  --all               sve\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, Answers,
    ::testing::Values(AnswerCase{"Version", {"--version"}, 0, "lumid-cli 1.2.3\n"},
                      AnswerCase{"SubcommandHelp", {"fetch", "--help"}, 0, fetchHelp},
                      AnswerCase{"SubcommandHelpShort", {"fetch", "-h"}, 0, fetchHelp},
                      // Help wins over what else is wrong on the line.
                      AnswerCase{"HelpAfterAnUnknownOption", {"fetch", "--force", "--help"}, 0, fetchHelp},
                      AnswerCase{
                          "HelpWithoutOptions",
                          {"a-subcommand-with-a-much-longer-name", "--help"},
                          0,
                          "Upotreba:\n  lumid-cli a-subcommand-with-a-much-longer-name\n      dugo\n"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(CommandLineTest, OverviewAnswersHelpAndAnEmptyLine) {
    // The first list spells out its type so that the loop can deduce the element type from it; a
    // bare braced list has no type of its own.
    for (const std::vector<std::string_view>& args :
         {std::vector<std::string_view>{"--help"}, {"-h"}, {"help"}}) {
        // A new capture for each pass, so one answer's text doesn't run into the next.
        const CapturedOutput output;
        EXPECT_EQ(line.run(args), 0) << args.front();
        EXPECT_EQ(output.text(), line.overview()) << args.front();
    }
    const CapturedOutput output;
    // The same text as for --help, but with the usage status, so a calling script notices the
    // missing subcommand.
    EXPECT_EQ(line.run({}), static_cast<int>(ExitStatus::usage))
        << "a command line without a subcommand is a mistake";
    EXPECT_EQ(output.text(), line.overview());
}

TEST_F(CommandLineTest, UnknownSubcommandIsAUsageError) {
    try {
        line.run({"fetchh"});
        // Without this the test would pass if run returned instead of throwing.
        ADD_FAILURE() << "accepted";
    } catch (const CliError& error) {
        EXPECT_EQ(error.status(), ExitStatus::usage);
        // The whole message is compared: the wrong word, a blank line, then the overview. A wrong
        // option gets its subcommand's usage instead.
        EXPECT_EQ(std::string(error.what()), "Nepoznata komanda: fetchh\n\n" + line.overview());
    }
}

// The real program: every subcommand answers --help, and wrong command lines are refused before any
// reader or card is touched (pcscd need not run).
struct ProgramCase {
    const char* name;
    // Owned strings rather than views, because helpOf puts its rows together from temporaries.
    std::vector<std::string> args;
    int status;
    std::string out;  // the start of standard output
    std::string err;  // the start of standard error
};

class Program : public ::testing::TestWithParam<ProgramCase> {};

// Starts the built program as a child process, which also tests the step from an error to exit
// status 64 and a message on standard error; the tests above stop at the exception. On a wrong
// status both streams are shown to explain it.
TEST_P(Program, AnswersWithoutTheCard) {
    const auto& c = GetParam();
    std::vector<std::string> command{LUMID_CLI_PATH};
    command.insert(command.end(), c.args.begin(), c.args.end());
    const auto result = runProcess(command);
    EXPECT_EQ(result.exitStatus, c.status) << result.out << result.err;
    EXPECT_TRUE(result.out.starts_with(c.out)) << result.out;
    EXPECT_TRUE(result.err.starts_with(c.err)) << result.err;
}

// A row for a subcommand's --help: status 0 and an answer that opens with that subcommand's usage
// line. A new subcommand needs one more call in the list below.
ProgramCase helpOf(const char* name, const std::string& subcommand) {
    return {name, {subcommand, "--help"}, 0, "Upotreba:\n  lumid-cli " + subcommand, ""};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Program,
    ::testing::Values(
        ProgramCase{"Version", {"--version"}, 0, "lumid-cli " LUMID_VERSION "\n", ""},
        ProgramCase{"Overview", {"--help"}, 0, "Upotreba: lumid-cli <komanda> [opcije]\n", ""},
        helpOf("ReadersHelp", "readers"), helpOf("ReadHelp", "read"), helpOf("ServeHelp", "serve"),
        helpOf("RegisterModuleHelp", "register-module"), helpOf("TriesHelp", "tries"),
        helpOf("ChangePINHelp", "change-pin"), helpOf("InstallCAHelp", "install-ca"),
        helpOf("SelfTestHelp", "selftest"), helpOf("ReportHelp", "report"), helpOf("SignPDFHelp", "sign-pdf"),
        ProgramCase{"UnknownSubcommand", {"raed"}, 64, "", "Nepoznata komanda: raed\n"},
        ProgramCase{"ReaderWithoutName", {"read", "--reader"}, 64, "", "Uz --reader navedi naziv čitača\n"},
        ProgramCase{"WaitNotANumber", {"tries", "--wait", "soon"}, 64, "", "Neispravan broj sekundi: soon\n"},
        ProgramCase{"NegativeWait", {"read", "--wait", "-1"}, 64, "", "Neispravan broj sekundi: -1\n"},
        ProgramCase{"ReportWithoutOut", {"report"}, 64, "", "Uz report navedi --out DATOTEKA\n"},
        ProgramCase{"OptionOfAnotherSubcommand", {"serve", "--tries"}, 64, "", "Nepoznata opcija: --tries\n"},
        ProgramCase{"SignPDFWithoutFile", {"sign-pdf", "--out", "b.pdf"}, 64, "", "Uz sign-pdf navedi PDF datoteku\n"},
        ProgramCase{"SignPDFWithoutOut", {"sign-pdf", "a.pdf"}, 64, "", "Uz sign-pdf navedi --out DATOTEKA\n"},
        ProgramCase{"SignPDFTwoFiles", {"sign-pdf", "a.pdf", "b.pdf"}, 64, "", "Nepoznata opcija: b.pdf\n"},
        ProgramCase{"SignPDFBadPlace",
                    {"sign-pdf", "a.pdf", "--out", "b.pdf", "--visible", "1,50,50"},
                    64,
                    "",
                    "Neispravno mesto potpisa: 1,50,50 (očekuje se STRANA,X,Y,ŠIRINA,VISINA"},
        ProgramCase{"SignPDFEmptyTimestampAddress",
                    {"sign-pdf", "a.pdf", "--out", "b.pdf", "--timestamp-url", ""},
                    64,
                    "",
                    "Prazna adresa servisa za vremenski žig\n"},
        ProgramCase{
            "ArgumentToASubcommandWithoutOptions", {"selftest", "now"}, 64, "", "Nepoznata opcija: now\n"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// --visible's page and rectangle: five numbers, a page from 1, a positive size.
struct VisibleCase {
    const char* name;
    std::string text;
    std::optional<pades::VisibleSignature> place;  // nothing: refused
};

class VisibleOption : public ::testing::TestWithParam<VisibleCase> {};

// The page is a whole number from 1 and the size must be above zero, while the corner may be
// negative. Values that aren't finite are refused, whether written as inf or nan or too large for
// a double, as 1e400 is. So are spaces, an empty number between commas and a sixth number.
TEST_P(VisibleOption, IsAPageAndARectangle) {
    const auto& c = GetParam();
    try {
        const auto place = parseVisibleSignature(c.text);
        ASSERT_TRUE(c.place) << "accepted";
        EXPECT_EQ(place.page, c.place->page);
        // Exact comparison works for the fractions in the table because 0.5, 10.25 and 100.75 have
        // exact binary forms; a value such as 0.1 would depend on rounding.
        EXPECT_EQ(place.x, c.place->x);
        EXPECT_EQ(place.y, c.place->y);
        EXPECT_EQ(place.width, c.place->width);
        EXPECT_EQ(place.height, c.place->height);
    } catch (const CliError& error) {
        EXPECT_EQ(error.status(), ExitStatus::usage);
        EXPECT_FALSE(c.place) << "refused: " << error.what();
        EXPECT_TRUE(std::string(error.what()).starts_with("Neispravno mesto potpisa: " + c.text + " ("))
            << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VisibleOption,
    ::testing::Values(VisibleCase{"Whole", "1,50,50,220,70", pades::VisibleSignature{1, 50, 50, 220, 70}},
                      VisibleCase{"Fractions", "2,0.5,10.25,100.75,30", pades::VisibleSignature{2, 0.5, 10.25, 100.75, 30}},
                      VisibleCase{"NegativeCorner", "1,-10,-20,5,5", pades::VisibleSignature{1, -10, -20, 5, 5}},
                      VisibleCase{"Empty", "", std::nullopt},
                      VisibleCase{"FourNumbers", "1,50,50,220", std::nullopt},
                      VisibleCase{"SixNumbers", "1,50,50,220,70,1", std::nullopt},
                      VisibleCase{"EmptyNumber", "1,50,,220,70", std::nullopt},
                      VisibleCase{"Spaces", "1, 50, 50, 220, 70", std::nullopt},
                      VisibleCase{"PageZero", "0,50,50,220,70", std::nullopt},
                      VisibleCase{"FractionalPage", "1.5,50,50,220,70", std::nullopt},
                      VisibleCase{"Word", "prva,50,50,220,70", std::nullopt},
                      VisibleCase{"ZeroWidth", "1,50,50,0,70", std::nullopt},
                      VisibleCase{"NegativeHeight", "1,50,50,220,-70", std::nullopt},
                      VisibleCase{"Infinite", "1,inf,50,220,70", std::nullopt},
                      VisibleCase{"NotANumber", "1,50,nan,220,70", std::nullopt},
                      VisibleCase{"TooLarge", "1,50,50,1e400,70", std::nullopt}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace lumid::cli
