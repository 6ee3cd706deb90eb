/*
 * Draws signature appearances into one-page PDFs and judges them through outside programs:
 * pdftotext for the text, pdffonts for the embedded font, qpdf for the syntax and pdftoppm for
 * rendering. The fixture's page method does the common work of creating the objects, wrapping them
 * in a page and saving the file, whose path the tests hand to those programs. The time shown
 * depends on the process's time zone, which the fixture sets before each of its tests. Further
 * tests cover the errors for missing letters and unreadable fonts.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>

#include "AppearancePDF.hpp"
#include "PDFWords.hpp"
#include "Process.hpp"
#include "TemporaryDirectory.hpp"
#include "lumid/base/Files.hpp"
#include "lumid/pades/Appearance.hpp"
#include "lumid/pades/PDFSigningError.hpp"

namespace lumid::pades::test {
namespace {

using namespace std::chrono_literals;

// Set by the build, outside the tests' temporary directories, so the rendered pages can be looked
// at afterwards.
const std::filesystem::path renderDirectory = LUMID_APPEARANCE_RENDER_DIR;

std::vector<std::string> linesOf(const std::string& text) {
    std::istringstream stream(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(stream, line);) {
        // pdftotext ends a page with a form feed, which would otherwise count as a line of its
        // own.
        if (!line.empty() && line != "\f") lines.push_back(line);
    }
    return lines;
}

// pdffonts' rows, without its heading.
std::vector<std::string> fontRows(const std::filesystem::path& pdf) {
    std::istringstream rows(programOutput({"pdffonts", pdf.string()}));
    std::vector<std::string> fonts;
    for (std::string row; std::getline(rows, row);) fonts.push_back(row);
    // Without both heading rows, stepping two rows ahead would run past the end.
    if (fonts.size() < 2) return {};
    return {fonts.begin() + 2, fonts.end()};  // the heading and a line of dashes
}

// The font programs' uncompressed lengths among the objects.
std::vector<std::size_t> fontProgramLengths(const NewObjects& objects) {
    // /Length1 is the length of a TrueType font program once decoded, so the size can be checked
    // without decompressing the stream.
    static const std::regex length1(R"(/Length1 (\d+))");
    std::vector<std::size_t> lengths;
    for (const auto& [number, body] : objects.bodies()) {
        std::smatch match;
        // Objects without a /Length1 are passed over, so the number of lengths is the number of
        // embedded programs.
        if (std::regex_search(body, match, length1)) lengths.push_back(std::stoul(match[1]));
    }
    return lengths;
}

// sys_days is midnight UTC of that day, so the result does not depend on TZ.
std::chrono::system_clock::time_point utc(std::chrono::year_month_day day, std::chrono::seconds timeOfDay) {
    return std::chrono::sys_days(day) + timeOfDay;
}

// 10:07:49 UTC, which Belgrade shows as 11:07:49 +01:00 in winter.
const auto signingTime = utc(std::chrono::year(2026) / 12 / 18, 10h + 7min + 49s);

// Changes the zone for the whole process; tzset makes the C library take up the new value.
void useTimeZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
}

class AppearanceTest : public ::testing::Test {
protected:
    // Set anew for each test, since the local time test leaves another zone behind.
    void SetUp() override { useTimeZone("Europe/Belgrade"); }

    // The page with the appearance of `name` at `placement`, saved as <label>.pdf in `directory` (the
    // test's own unless it is a render to keep).
    std::filesystem::path page(const std::string& label, const std::string& name, const Placement& placement,
                               std::chrono::system_clock::time_point time = signingTime,
                               const std::filesystem::path& directory = {}) {
        // Numbering starts after the page's own four objects; onePagePDF throws if the two do not
        // join up.
        NewObjects objects(firstAppearanceObject);
        const int appearance =
            addSignatureAppearance(objects, {name, time}, placement.width, placement.height);
        EXPECT_TRUE(objects.complete());
        // Overwritten by each call, so it describes the page saved last.
        fontLengths = fontProgramLengths(objects);
        const auto folder = directory.empty() ? work.path() : directory;
        std::filesystem::create_directories(folder);
        const auto path = folder / (label + ".pdf");
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before another program opens it.
        std::ofstream(path, std::ios::binary) << onePagePDF(objects, appearance, placement);
        return path;
    }

    TemporaryDirectory work;
    std::vector<std::size_t> fontLengths;
};

// The label names both the saved PDF and, with its hyphens replaced, the test case.
struct PageCase {
    std::string label;
    std::string name;
    Placement placement;
    std::vector<std::string> lines;  // as pdftotext reads them
};

void PrintTo(const PageCase& pageCase, std::ostream* out) {
    *out << pageCase.label;
}

class AppearancePageTest : public AppearanceTest, public ::testing::WithParamInterface<PageCase> {};

// On the 400 by 300 page the box spans 40 to 240 across and 180 to 240 up.
const Placement usualBox{40, 180, 200, 60};

// The expected lines fix where a long name breaks, and that runs of spaces, tabs and line breaks
// shrink to one space and vanish at the ends.
INSTANTIATE_TEST_SUITE_P(
    Names, AppearancePageTest,
    ::testing::Values(
        PageCase{"latin",
                 "Petar Petrović",
                 usualBox,
                 {"Digitalno potpisao", "Petar Petrović", "18.12.2026. 11:07:49 +01:00"}},
        PageCase{"cyrillic",
                 "Петар Петровић",
                 usualBox,
                 {"Digitalno potpisao", "Петар Петровић", "18.12.2026. 11:07:49 +01:00"}},
        PageCase{"long-latin",
                 "Aleksandra Milićević-Stojanović Đorđević",
                 usualBox,
                 {"Digitalno potpisao", "Aleksandra", "Milićević-Stojanović Đorđević",
                  "18.12.2026. 11:07:49 +01:00"}},
        PageCase{"long-cyrillic",
                 "Александра Милићевић-Стојановић Ђорђевић",
                 usualBox,
                 {"Digitalno potpisao", "Александра", "Милићевић-Стојановић Ђорђевић",
                  "18.12.2026. 11:07:49 +01:00"}},
        // Of the breaks that let the name be as large, the most even.
        PageCase{"even-break",
                 "Aleksandra Ana Mia Stojanović",
                 usualBox,
                 {"Digitalno potpisao", "Aleksandra Ana", "Mia Stojanović", "18.12.2026. 11:07:49 +01:00"}},
        // One word cannot be broken: it shrinks.
        PageCase{"long-word",
                 "Hadžimuratovićkostadinovićpetrović",
                 usualBox,
                 {"Digitalno potpisao", "Hadžimuratovićkostadinovićpetrović", "18.12.2026. 11:07:49 +01:00"}},
        PageCase{"narrow",
                 "Petar Petrović",
                 {20, 20, 90, 40},
                 {"Digitalno potpisao", "Petar Petrović", "18.12.2026. 11:07:49 +01:00"}},
        PageCase{"wide",
                 "Petar Petrović",
                 {20, 20, 360, 120},
                 {"Digitalno potpisao", "Petar Petrović", "18.12.2026. 11:07:49 +01:00"}},
        // Beyond the Basic Multilingual Plane: a surrogate pair in the ToUnicode map.
        PageCase{
            "astral", "Petar 😀", usualBox, {"Digitalno potpisao", "Petar 😀", "18.12.2026. 11:07:49 +01:00"}},
        PageCase{"spaces",
                 " Petar\n\tPetrović  ",
                 usualBox,
                 {"Digitalno potpisao", "Petar Petrović", "18.12.2026. 11:07:49 +01:00"}}),
    [](const auto& testCase) {
        std::string name = testCase.param.label;
        // GoogleTest does not accept hyphens in parameter names, so "long-latin" becomes
        // "long_latin".
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

// Compares the complete list, so a stray, missing or reordered line fails as well.
TEST_P(AppearancePageTest, ReadsBackAsTheThreeLines) {
    const auto pdf = page(GetParam().label, GetParam().name, GetParam().placement);
    EXPECT_EQ(linesOf(programOutput({"pdftotext", "-enc", "UTF-8", pdf.string(), "-"})), GetParam().lines);
}

TEST_P(AppearancePageTest, EveryWordStandsInsideTheBox) {
    const auto& box = GetParam().placement;
    const auto pdf = page(GetParam().label, GetParam().name, box);
    const auto words = pdfWords(pdf);
    ASSERT_FALSE(words.empty());
    // The words' coordinates count down from the page's top, while the placement counts up from
    // the bottom. For the usual box the top edge is 300 - 180 - 60 = 60, and the words must lie
    // between 60 and 120.
    const double top = pageHeight - box.y - box.height;
    for (const auto& word : words) {
        EXPECT_GE(word.xMin, box.x) << word.text;
        EXPECT_LE(word.xMax, box.x + box.width) << word.text;
        EXPECT_GE(word.yMin, top) << word.text;
        EXPECT_LE(word.yMax, top + box.height) << word.text;
    }
}

TEST_P(AppearancePageTest, EmbedsOneSmallSubsetFontWithUnicodeMap) {
    const auto fonts = fontRows(page(GetParam().label, GetParam().name, GetParam().placement));
    // A single font has to serve all three lines, whatever scripts the name mixes; the assertion
    // also guards front() below.
    ASSERT_EQ(fonts.size(), 1u);
    static const std::regex font(
        R"(^[A-Z]{6}\+DejaVuSans\s+CID TrueType\s+Identity-H\s+yes\s+yes\s+yes\s+\d+\s+0\s*$)");
    // The row must show a six-letter subset tag, the CID TrueType type with Identity-H encoding,
    // and "yes" for embedded, subset and Unicode map, followed by the font's object number.
    EXPECT_TRUE(std::regex_match(fonts.front(), font)) << fonts.front();
    ASSERT_EQ(fontLengths.size(), 1u);
    // The limit applies to the uncompressed program, 40960 bytes.
    EXPECT_LT(fontLengths.front(), 40u * 1024);
}

TEST_P(AppearancePageTest, PassesQPDFCheck) {
    const auto pdf = page(GetParam().label, GetParam().name, GetParam().placement);
    const auto result = runProcess({"qpdf", "--check", pdf.string()});
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("No syntax or stream encoding errors found"), std::string::npos) << result.out;
    // Warnings count as failures too, so standard error has to stay empty.
    EXPECT_EQ(result.err, "");
}

TEST_P(AppearancePageTest, Renders) {
    const auto pdf =
        page(GetParam().label, GetParam().name, GetParam().placement, signingTime, renderDirectory);
    auto prefix = pdf;
    // With -singlefile, pdftoppm adds ".png" to the prefix itself, so the ".pdf" has to go first:
    // "latin.pdf" becomes "latin" and then "latin.png".
    prefix.replace_extension();
    const auto result =
        runProcess({"pdftoppm", "-png", "-singlefile", "-r", "150", pdf.string(), prefix.string()});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.err, "");
    auto png = prefix;
    png += ".png";
    // file_size throws when the image does not exist, so a missing file fails the test just as an
    // empty one does.
    EXPECT_GT(std::filesystem::file_size(png), 0u);
}

// The subset's name has to depend on the set of letters alone: the same letters in another order
// keep it, other letters or one more change it. The heading and time are the same throughout, so
// only the name makes a difference.
TEST_F(AppearanceTest, NamesTheSubsetAfterItsGlyphs) {
    const auto fontName = [this](const std::string& label, const std::string& name) {
        const auto fonts = fontRows(page(label, name, usualBox));
        // The font's name is the first column, up to the first space.
        return fonts.empty() ? std::string() : fonts.front().substr(0, fonts.front().find(' '));
    };
    const auto first = fontName("first", "Petar Petrović");
    EXPECT_EQ(fontName("again", "Petar Petrović"), first);
    EXPECT_EQ(fontName("reordered", "Petrović Petar"), first);
    EXPECT_NE(fontName("cyrillic", "Петар Петровић"), first);
    EXPECT_NE(fontName("one-letter-more", "Petar Petrovićž"), first);
}

struct TimeCase {
    const char* zone;
    std::chrono::system_clock::time_point time;
    std::string text;
};

TEST_F(AppearanceTest, ShowsTheLocalTimeWithItsOffset) {
    // The July case crosses midnight: 22:30:05 UTC plus two hours of summer time is 00:30:05 on
    // the next day. St. John's and Kolkata have half-hour offsets, one negative, so the sign and
    // the minutes are both checked.
    const std::vector<TimeCase> cases{
        {"Europe/Belgrade", signingTime, "18.12.2026. 11:07:49 +01:00"},
        {"Europe/Belgrade", utc(std::chrono::year(2026) / 7 / 1, 22h + 30min + 5s),
         "02.07.2026. 00:30:05 +02:00"},
        {"UTC", signingTime, "18.12.2026. 10:07:49 +00:00"},
        {"America/St_Johns", signingTime, "18.12.2026. 06:37:49 -03:30"},
        {"Asia/Kolkata", signingTime, "18.12.2026. 15:37:49 +05:30"},
    };
    for (const auto& each : cases) {
        // Must come before page, which formats the time in the zone then in force.
        useTimeZone(each.zone);
        const auto pdf = page("time", "Petar Petrović", usualBox, each.time);
        const auto lines = linesOf(programOutput({"pdftotext", "-enc", "UTF-8", pdf.string(), "-"}));
        ASSERT_FALSE(lines.empty());
        // The time is the last line of the appearance.
        EXPECT_EQ(lines.back(), each.text) << each.zone;
    }
}

// In the first case several letters are missing and the message names the first. The fox lies
// outside the Basic Multilingual Plane, so the message must carry a whole four-byte character.
TEST_F(AppearanceTest, NamesALetterTheFontLacks) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"王小明", "王"},
        {"Petar 🦊 Petrović", "🦊"},
        {"Petar अ", "अ"},
    };
    for (const auto& [name, letter] : cases) {
        NewObjects objects(firstAppearanceObject);
        try {
            addSignatureAppearance(objects, {name, signingTime}, 200, 60);
            // Reached only when nothing was thrown, which is the failure here.
            ADD_FAILURE() << name << " was drawn";
        } catch (const PDFSigningError& error) {
            EXPECT_EQ(error.kind(), PDFSigningError::Kind::font);
            EXPECT_EQ(std::string(error.what()), "Font za vidljivi potpis nema slovo „" + letter + "“.");
        }
    }
}

// The signature font with its TrueType outline table renamed, as a font with other outlines has none.
std::string fontWithoutTrueTypeOutlines() {
    std::string font = *readWholeFile(LUMID_SIGNATURE_FONT);
    // The table count is a big-endian 16-bit number at byte 4. The casts keep bytes above 127 from
    // turning negative before the shift.
    const auto numberOfTables = static_cast<std::size_t>(static_cast<unsigned char>(font.at(4)) << 8 |
                                                         static_cast<unsigned char>(font.at(5)));
    // The search stops at the end of the table directory, 12 bytes of header and 16 per table, so
    // that the same four letters inside a table's data are not taken for the tag. With 19 tables
    // that is 316 bytes.
    const auto at = font.substr(0, 12 + 16 * numberOfTables).find("glyf");
    EXPECT_NE(at, std::string::npos);
    // A tag of equal length leaves the tables' offsets valid, so the outlines are the only thing
    // that cannot be found.
    if (at != std::string::npos) font.replace(at, 4, "glyx");
    return font;
}

TEST_F(AppearanceTest, RefusesAFontItCannotRead) {
    const TemporaryDirectory directory;
    const auto notAFont = directory.path() / "not-a-font.ttf";
    std::ofstream(notAFont) << "Ovo nije font.\n";
    const auto noOutlines = directory.path() / "no-outlines.ttf";
    std::ofstream(noOutlines, std::ios::binary) << fontWithoutTrueTypeOutlines();
    std::filesystem::create_directory(directory.path() / "folder.ttf");
    // Covers a path that does not exist, a file that is no font, a font without usable outlines,
    // and a directory. All four must give the same kind of error, with the path in its message.
    for (const auto& font :
         {directory.path() / "missing.ttf", notAFont, noOutlines, directory.path() / "folder.ttf"}) {
        NewObjects objects(firstAppearanceObject);
        try {
            addSignatureAppearance(objects, {"Petar Petrović", signingTime}, 200, 60, font);
            ADD_FAILURE() << font << " was used";
        } catch (const PDFSigningError& error) {
            EXPECT_EQ(error.kind(), PDFSigningError::Kind::font);
            EXPECT_EQ(std::string(error.what()),
                      "Font za vidljivi potpis se ne može učitati: " + font.string());
        }
        // A refused font must leave the caller's objects as they were, with no half-written
        // appearance among them.
        EXPECT_TRUE(objects.bodies().empty());
    }
}

// Ties the library's default to the font file that the altered copy above is made from.
TEST(SignatureFont, IsTheOneTheBuildNames) {
    EXPECT_EQ(defaultSignatureFont(), std::filesystem::path(LUMID_SIGNATURE_FONT));
}

}  // namespace
}  // namespace lumid::pades::test
