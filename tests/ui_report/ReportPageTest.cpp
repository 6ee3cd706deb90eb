// The report page checked from the outside: poppler's tools read back every text's position, the page
// size, the document information and the fonts, and pixels of the rendered page show the rules and the
// photo's crop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QPainter>

#include "Poppler.hpp"
#include "TestSupport.hpp"
#include "lumid/report/ReportFont.hpp"
#include "lumid/report/ReportPage.hpp"

namespace lumid::report::test {
namespace {

using card::test::CaseName;
using Field = monitor::CardHolder::Field;

// Every PDF and PNG lands in this one folder under the name its test passes, so names must differ
// between tests or one overwrites the other's files. The prefixes "layout-", "value-" and "photo-"
// keep the parameterised suites apart.
const std::filesystem::path renderDirectory = LUMID_REPORT_RENDER_DIR;
// A fixed print time makes the date line predictable: 7 March 2026 must read as "07.03.2026." with
// leading zeros and a final dot, as printedText spells out.
const QDateTime printedAt(QDate(2026, 3, 7), QTime(10, 30));
const std::string printedText = "Datum štampe: 07.03.2026.";

// The layout the page promises, in points from the top left corner.
constexpr double tolerance = 0.5;
// Each height is the middle of the capitals in a row's first line, and the entries pair by index
// with citizenLabels. The steps are uneven because two labels take two lines: the fifth row starts
// at 386.6 and its second label line sits 11.6 lower, at 398.2.
const std::vector<double> citizenRows{295.2, 317.6, 340.9, 364.1, 386.6, 422.2, 456.3, 479.5};
const std::vector<double> documentRows{525.3, 548.5, 571.7, 595.0};
// Heights at which a horizontal bar must be black. The pixel test also wants white 2 points above
// and below each, so a bar has to be thinner than 4 points and lie over its height here.
const std::vector<double> rules{55.8, 82.9, 260.3, 283.5, 491.9, 514.4, 608.2, 687.9, 748.4};
constexpr double ruleLeft = 58.1;
constexpr double ruleRight = 58.1 + 476.5;
constexpr double photoLeft = 58.9;
constexpr double photoTop = 96.8;
constexpr double photoRight = 58.9 + 120.1;
constexpr double photoBottom = 96.8 + 151.1;

// A "\n" splits a label into lines that addRows expects as separate texts. The order matters,
// since fields pairs labels with values by index and addRows pairs them with row heights.
const std::vector<std::string> citizenLabels{"Prezime:",
                                             "Ime:",
                                             "Ime jednog roditelja:",
                                             "Datum rođenja:",
                                             "Mesto rođenja,\nopština i država:",
                                             "Prebivalište i adresa\nstana:",
                                             "JMBG:",
                                             "Pol:"};
const std::vector<std::string> documentLabels{
    "Dokument izdaje:", "Broj dokumenta:", "Datum izdavanja:", "Važi do:"};
// One entry per printed line, not per note, because expectPlaced requires a text to stand whole on
// one line. A different line break in the report therefore fails the test even if the wording is
// the same.
const std::vector<std::string> notes{
    "1. U čipu lične karte, podaci o imenu i prezimenu imaoca lične karte ispisani su na nacionalnom pismu "
    "onako kako su",
    "ispisani na samom obrascu lične karte, dok su ostali podaci ispisani latiničkim pismom.",
    "2. Ako se ime lica sastoji od dve reči čija je ukupna dužina između 20 i 30 karaktera ili prezimena od "
    "dve reči čija je",
    "ukupna dužina između 30 i 36 karaktera, u čipu lične karte izdate pre 18.08.2014. godine, druga reč u "
    "imenu ili",
    "prezimenu skraćuje se na prva dva karaktera."};

const std::vector<std::string> fullCitizen{"PETROVIĆ",
                                           "PETAR",
                                           "MARKO",
                                           "15.06.1985.",
                                           "Beograd, Savski venac, Srbija",
                                           "Београд, Врачар, Крунска 12А, ulaz 2, sprat 3, stan 14",
                                           "1506985712349",
                                           "M"};
const std::vector<std::string> fullDocument{"PU ZA GRAD BEOGRAD", "123456789", "15.03.2024.", "15.03.2034."};

std::vector<Field> fields(const std::vector<std::string>& labels, const std::vector<std::string>& values) {
    std::vector<Field> out;
    // The labels set the length: a missing value becomes an empty one and surplus values are
    // dropped. holderWith({}, {}) thus gives a card with every label and no values.
    for (std::size_t i = 0; i < labels.size(); ++i)
        out.push_back({labels[i], i < values.size() ? values[i] : ""});
    return out;
}

monitor::CardHolder holderWith(const std::vector<std::string>& citizen,
                               const std::vector<std::string>& document) {
    monitor::CardHolder holder;
    holder.printCitizen = fields(citizenLabels, citizen);
    holder.printDocument = fields(documentLabels, document);
    return holder;
}

// A text the page must show: its left edge at x, the middle of its capitals on `centre`.
struct Expected {
    std::string text;
    double x = 0;
    double centre = 0;
    // In points; it scales the font's per-point measures into the height and baseline that
    // expectPlaced checks.
    double size = 0;
};

void addRows(std::vector<Expected>& page, const std::vector<Field>& fields, const std::vector<double>& rows) {
    // Stops at the shorter of the two lists, so fields beyond the last row height are not expected
    // on the page, and rows without a field add nothing.
    for (std::size_t row = 0; row < std::min(fields.size(), rows.size()); ++row) {
        std::istringstream labelLines(fields[row].label);
        int line = 0;
        for (std::string text; std::getline(labelLines, text); ++line) {
            page.push_back({text, 67.4, rows[row] + 11.6 * line, 10});
        }
        // The value shares the height of the label's first line, even when the label has two. An
        // empty value adds no expectation, and the word count in expectPage then fails if
        // something is printed in its place.
        if (!fields[row].value.empty()) page.push_back({fields[row].value, 175.1, rows[row], 10});
    }
}

std::vector<Expected> expectedPage(const monitor::CardHolder& holder) {
    std::vector<Expected> page{{"ČITAČ ELEKTRONSKE LIČNE KARTE: ŠTAMPA PODATAKA", 67.4, 69, 13.5},
                               {"Podaci o građaninu", 67.4, 271.9, 10},
                               {"Podaci o dokumentu", 67.4, 502, 10},
                               {printedText, 67.4, 620.6, 10}};
    addRows(page, holder.printCitizen, citizenRows);
    addRows(page, holder.printDocument, documentRows);
    // The notes are set smaller and closer than the rows: the third line, index 2, is centred at
    // 699.6 + 18.8 = 718.4.
    for (std::size_t line = 0; line < notes.size(); ++line)
        page.push_back({notes[line], 57.4, 699.6 + 9.4 * line, 8.8});
    return page;
}

std::vector<std::string> wordsOf(const std::string& text) {
    std::istringstream stream(text);
    std::vector<std::string> words;
    for (std::string word; stream >> word;) words.push_back(word);
    return words;
}

// The cap height of the font the page is set in, per point of size: Liberation Sans stands in for Arial.
double capHeightPerPoint() {
    QFont font(QStringLiteral("Liberation Sans"));
    // Measuring at 1000 pixels and dividing by 1000 keeps the ratio precise, where a small font
    // size could lose detail to rounding. The family check matters because Qt silently substitutes
    // another font for a missing one, and every centre computed from its cap height would then be
    // off.
    font.setPixelSize(1000);
    EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("Liberation Sans"))
        << "fonts-liberation is not installed";
    return QFontMetricsF(font).capHeight() / 1000;
}

// What pdftotext found for the page and how it relates to the font.
struct ReadBack {
    std::vector<PDFWord> words;
    FontExtent extent;
    double capHeight = 0;
};

// Saves the PDF, reads its words back and gathers the font measures needed to place them. The PNG
// is not checked here; it is only left beside the PDF to look at. If there is no font descriptor
// the failure is recorded and a zero extent is used, so that front() is not called on an empty
// list.
ReadBack readBack(const QByteArray& pdf, const std::string& name) {
    const auto path = savedPDF(pdf, renderDirectory / (name + ".pdf"));
    renderedPage(path, 100, renderDirectory / (name + ".png"));
    const auto extents = fontExtents(pdf);
    EXPECT_EQ(extents.size(), 1u) << "every text is set in one font";
    return {pdfWords(path), extents.empty() ? FontExtent{} : extents.front(), capHeightPerPoint()};
}

// Finds `expected` among the words (its first word nearest to where it belongs, the rest following on
// the same line), checks its place, size and words, and marks its words as used.
void expectPlaced(const ReadBack& page, const Expected& expected, std::set<std::size_t>& used) {
    SCOPED_TRACE("text \"" + expected.text + "\"");
    const auto words = wordsOf(expected.text);
    ASSERT_FALSE(words.empty());
    // A word's box ends at the font's descent below the baseline, not at the letters, so the
    // centre is worked out from the bottom up. With a descent of 0.2, a cap height of 0.7 and size
    // 10, a box ending at 100 has its baseline at 98 and its centre at 94.5.
    const auto centreOf = [&](const PDFWord& word) {
        const double baseline = word.yMax - page.extent.descent * expected.size;
        return baseline - page.capHeight * expected.size / 2;
    };
    std::optional<std::size_t> first;
    double best = 0;
    for (std::size_t i = 0; i < page.words.size(); ++i) {
        // Several texts begin with the same word, such as "Datum" in two labels and the print
        // date. Skipping used words and taking the nearest candidate keeps each text matched to
        // its own place.
        if (used.count(i) || page.words[i].text != words.front()) continue;
        const double distance =
            std::hypot(page.words[i].xMin - expected.x, centreOf(page.words[i]) - expected.centre);
        if (!first || distance < best) first = i, best = distance;
    }
    // A failed ASSERT leaves only this function, so expectPage goes on to the remaining texts and
    // one run reports every missing one.
    ASSERT_TRUE(first) << "not on the page";
    const PDFWord& head = page.words[*first];
    EXPECT_NEAR(head.xMin, expected.x, tolerance);
    EXPECT_NEAR(centreOf(head), expected.centre, tolerance);
    // The box height stands for the font size: if ascent and descent add up to 1.1, size 10 must
    // give 11 points and size 8.8 must give 9.68. The limit of 0.1 is tight enough to tell those
    // apart.
    EXPECT_NEAR(head.yMax - head.yMin, (page.extent.ascent + page.extent.descent) * expected.size, 0.1)
        << "font size " << expected.size;
    used.insert(*first);

    // The following words of the text: on the same line, left to right.
    std::vector<std::size_t> sameLine;
    // This also collects words of other texts further right, such as the value beside a label.
    // Sorting by xMin and taking only as many as the text needs keeps them out, unless a word is
    // missing; then a neighbour moves up and the final comparison fails.
    for (std::size_t i = 0; i < page.words.size(); ++i) {
        const auto& word = page.words[i];
        if (!used.count(i) && std::abs(word.yMin - head.yMin) < 0.01 && word.xMin > head.xMin)
            sameLine.push_back(i);
    }
    std::sort(sameLine.begin(), sameLine.end(),
              [&](std::size_t a, std::size_t b) { return page.words[a].xMin < page.words[b].xMin; });
    std::vector<std::string> found{head.text};
    const PDFWord* previous = &head;
    // The head is already in `found`, so at most words.size() - 1 more are taken; the second bound
    // covers a line with too few words.
    for (std::size_t k = 0; k + 1 < words.size() && k < sameLine.size(); ++k) {
        const PDFWord& word = page.words[sameLine[k]];
        found.push_back(word.text);
        used.insert(sameLine[k]);
        // A space is about a quarter of the size wide; an invisible separator leaves the words touching.
        EXPECT_GT(word.xMin - previous->xMax, 0.2 * expected.size)
            << "no space before \"" << word.text << "\"";
        previous = &word;
    }
    EXPECT_EQ(found, words) << "the text is not whole on one line";
}

struct PageCase {
    std::string name;
    monitor::CardHolder holder;
    bool withPhoto = true;
};

QImage portrait() {
    QImage image(96, 120, QImage::Format_RGB32);
    image.fill(QColor(120, 140, 170));
    return image;
}

// GoogleTest finds this overload by argument type and uses it to show the parameter in its
// messages; without it the struct would be dumped as raw bytes. The other case types have one for
// the same reason.
void PrintTo(const PageCase& c, std::ostream* out) {
    *out << c.name;
}

class ReportPageLayout : public ::testing::TestWithParam<PageCase> {};

// Every text of the page `shown` describes is at its place, and there is nothing else.
void expectPage(const ReadBack& page, const monitor::CardHolder& shown) {
    // Shared by all the calls below, so a word can satisfy only one expected text. As each text
    // must account for all its words, an equal total means nothing is left over; a single stray
    // word makes the page's count larger.
    std::set<std::size_t> used;
    std::size_t expectedWords = 0;
    for (const auto& expected : expectedPage(shown)) {
        expectPlaced(page, expected, used);
        expectedWords += wordsOf(expected.text).size();
    }
    EXPECT_EQ(page.words.size(), expectedWords) << "the page holds text it should not";
}

TEST_P(ReportPageLayout, EveryTextAtItsPlaceAndNothingElse) {
    const auto& c = GetParam();
    expectPage(
        readBack(renderReport(c.holder, c.withPhoto ? portrait() : QImage(), printedAt), "layout-" + c.name),
        c.holder);
}

monitor::CardHolder listsOfOtherLengths() {
    // Two citizen fields against eight rows, and six document fields against four. "Peto polje:"
    // and "Šesto polje:" have no row height, so addRows leaves them out and the page must not show
    // them or their values.
    monitor::CardHolder holder;
    holder.printCitizen = {{"Prezime:", "KRAĆI"}, {"Ime:", "SPISAK"}};
    holder.printDocument = fields({"Dokument izdaje:", "Broj dokumenta:", "Datum izdavanja:", "Važi do:",
                                   "Peto polje:", "Šesto polje:"},
                                  {"PU NIŠ", "55", "01.01.2020.", "01.01.2030.", "VIŠAK", "JOŠ VIŠKA"});
    return holder;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReportPageLayout,
    ::testing::Values(
        PageCase{"FullCard", holderWith(fullCitizen, fullDocument)},
        PageCase{"NoPhoto", holderWith(fullCitizen, fullDocument), false},
        PageCase{"EmptyValues", holderWith({}, {})},
        PageCase{
            "LongResidence",
            holderWith({"NIKOLIĆ", "JOVANA", "", "", "",
                        "Нови Београд, Нови Београд, Булевар Михајла Пупина 165В, ulaz 4, sprat 12, stan 87"},
                       {})},
        // The rows follow their tables: a shorter list leaves rows empty, a longer one is cut.
        PageCase{"ListsOfOtherLengths", listsOfOtherLengths()}),
    CaseName{});

TEST(ReportPage, LongValueRunsPastTheMarginOnOneLine) {
    const std::string residence =
        "Нови Београд, Нови Београд, Булевар Михајла Пупина 165В, ulaz 4, sprat 12, stan 87";
    // The residence is the sixth citizen value, and the others are left empty so that it is the
    // only value in the column at 175.1.
    const auto page = readBack(renderReport(holderWith({"", "", "", "", "", residence}, {}), {}, printedAt),
                               "long-residence");
    const auto last = std::find_if(page.words.begin(), page.words.end(),
                                   [](const PDFWord& word) { return word.text == "87"; });
    ASSERT_NE(last, page.words.end());
    // The last word must end more than 20 points beyond the right end of the rules, at 534.6, so a
    // value shortened or wrapped to the margin cannot pass.
    EXPECT_GT(last->xMax, ruleRight + 20) << "the value was shortened or wrapped";
    const auto first = std::find_if(page.words.begin(), page.words.end(),
                                    [](const PDFWord& word) { return word.xMin > 170 && word.xMin < 180; });
    ASSERT_NE(first, page.words.end());
    EXPECT_EQ(first->text, "Нови");
    EXPECT_DOUBLE_EQ(last->yMin, first->yMin) << "the value was wrapped";
}

struct ValueCase {
    std::string name;
    std::string value;    // as the card holds it
    std::string printed;  // as it reads on the page, in the order it is stored
};

void PrintTo(const ValueCase& c, std::ostream* out) {
    *out << c.name;
}

class ReportPrintedValue : public ::testing::TestWithParam<ValueCase> {};

// Control and format characters print as spaces: a line break cannot start a new line, and no bidi
// control can reorder, hide or join what follows it.
TEST_P(ReportPrintedValue, ReadsInItsOwnOrderWithSpacesForControls) {
    // The raw value goes into the first citizen row, while the expectation is built from the
    // printed form. Words are compared after splitting at whitespace, so two spaces in a row count
    // as one, but expectPlaced wants a gap of more than 2 points at size 10 and so rejects a
    // control that is drawn with no width.
    const auto& c = GetParam();
    expectPage(readBack(renderReport(holderWith({c.value}, {}), {}, printedAt), "value-" + c.name),
               holderWith({c.printed}, {}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReportPrintedValue,
    ::testing::Values(
        ValueCase{"LineBreakAndTab", "PRVI\nDRUGI\tTREĆI", "PRVI DRUGI TREĆI"},
        ValueCase{"RightToLeftOverride", "KRUNSKA 12\u202E STAN 14, SPRAT 3", "KRUNSKA 12 STAN 14, SPRAT 3"},
        ValueCase{"OverrideAndEmbeddings", "SAVSKI\u202DVENAC\u202BBEOGRAD\u202AVRAČAR\u202C 11000",
                  "SAVSKI VENAC BEOGRAD VRAČAR 11000"},
        ValueCase{"Isolates", "ANA\u2066MARIJA\u2069 12\u2067JOVANA\u2068 3\u2069", "ANA MARIJA 12 JOVANA 3"},
        ValueCase{"MarksAndZeroWidth", "BEOGRAD\u200BNIŠ\u200CNOVI\u200DSAD\u200E12\u200F34",
                  "BEOGRAD NIŠ NOVI SAD 12 34"},
        ValueCase{"ByteOrderMarkSoftHyphenAndSeparators",
                  "BEOGRAD\uFEFFNIŠ\u00ADSAD\u2028SUBOTICA\u2029ZRENJANIN",
                  "BEOGRAD NIŠ SAD SUBOTICA ZRENJANIN"},
        ValueCase{"FormatCharacterBeyondSixteenBits", "KRUNSKA\U000E000112", "KRUNSKA 12"}),
    CaseName{});

TEST(ReportPage, OneA4PageWithoutTitleOrAuthor) {
    const auto path = savedPDF(renderReport(holderWith(fullCitizen, fullDocument), portrait(), printedAt),
                               renderDirectory / "info.pdf");
    const auto info = pdfInfo(path);
    // at() throws if pdfinfo did not print the key, which also fails the test.
    EXPECT_EQ(info.at("Pages"), "1");
    // The first 15 characters end at the opening bracket, which leaves the paper name after it
    // unchecked but still rejects a fractional size such as 595.28.
    EXPECT_EQ(info.at("Page size").substr(0, 15), "595 x 842 pts (");
    // A missing title and an empty one both pass, while author and subject must not be listed at
    // all.
    EXPECT_EQ(info.count("Title") ? info.at("Title") : "", "");
    EXPECT_EQ(info.count("Author"), 0u);
    EXPECT_EQ(info.count("Subject"), 0u);
    EXPECT_NE(info.count("Metadata Stream") ? info.at("Metadata Stream") : "no", "yes");
}

TEST(ReportPage, FontsAreArialCompatibleAndEmbedded) {
    const auto path = savedPDF(renderReport(holderWith(fullCitizen, fullDocument), {}, printedAt),
                               renderDirectory / "fonts.pdf");
    const auto fonts = pdfFonts(path);
    ASSERT_FALSE(fonts.empty());
    for (const auto& font : fonts) {
        SCOPED_TRACE(font.name);
        EXPECT_TRUE(font.embedded);
        // An embedded subset carries a tag before a plus sign, as in "ABCDEF+LiberationSans".
        // Without a plus, find returns npos, and npos + 1 wraps to 0, so the whole name is kept.
        const auto family = font.name.substr(font.name.find('+') + 1);
        EXPECT_TRUE(family.rfind("Arial", 0) == 0 || family.rfind("LiberationSans", 0) == 0 ||
                    family.rfind("Arimo", 0) == 0);
    }
}

// White needs every channel above 235 and black every channel below 60. The margins allow for
// slight shading, while a grey pixel on a half-covered edge counts as neither.
bool isWhite(const QColor& color) {
    return color.red() > 235 && color.green() > 235 && color.blue() > 235;
}

bool isBlack(const QColor& color) {
    return color.red() < 60 && color.green() < 60 && color.blue() < 60;
}

bool near(const QColor& color, const QColor& wanted) {
    return std::abs(color.red() - wanted.red()) < 40 && std::abs(color.green() - wanted.green()) < 40 &&
           std::abs(color.blue() - wanted.blue()) < 40;
}

// Two pixels per point, so a sample 1.5 points from an edge is 3 pixels away and clear of the
// blended edge pixels.
constexpr int sampleDPI = 144;

QImage renderedForPixels(const QImage& photo, const std::string& name) {
    const auto path = savedPDF(renderReport(holderWith(fullCitizen, fullDocument), photo, printedAt),
                               renderDirectory / (name + ".pdf"));
    return renderedPage(path, sampleDPI, renderDirectory / (name + ".png"));
}

TEST(ReportPage, RulesAreFullWidthBlackBarsOnWhite) {
    const QImage page = renderedForPixels({}, "rules");
    ASSERT_FALSE(page.isNull());
    for (const double y : rules) {
        SCOPED_TRACE("rule at " + std::to_string(y));
        // Samples 1 point inside each end and near the middle must be black, and 1.5 points
        // outside each end white. Together they pin the width of the bar to within a few points.
        for (const double x : {ruleLeft + 1, 300.0, ruleRight - 1})
            EXPECT_TRUE(isBlack(pixelAt(page, sampleDPI, x, y)));
        EXPECT_TRUE(isWhite(pixelAt(page, sampleDPI, ruleLeft - 1.5, y)));
        EXPECT_TRUE(isWhite(pixelAt(page, sampleDPI, ruleRight + 1.5, y)));
        EXPECT_TRUE(isWhite(pixelAt(page, sampleDPI, 300, y - 2)));
        EXPECT_TRUE(isWhite(pixelAt(page, sampleDPI, 300, y + 2)));
    }
    // The corners of the sheet: white background, not the desktop's dark one.
    EXPECT_TRUE(isWhite(pixelAt(page, sampleDPI, 2, 2)));
    // Close to the bottom right corner of the 595 x 842 point sheet, yet still inside the image,
    // at pixel (1180, 1676).
    EXPECT_TRUE(isWhite(pixelAt(page, sampleDPI, 590, 838)));
}

// Each pair of these colours differs by more than 40 in at least two channels, so near() cannot
// take one for another, and none of them counts as white.
const QColor kept(40, 170, 60);
const QColor cutLow(220, 30, 30);
const QColor cutHigh(30, 60, 220);

// A photo whose middle is one colour and whose two far ends (a quarter each, along its longer side)
// are others: filling the box must cut the ends away and show only the middle.
QImage bandedPhoto(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(kept);
    QPainter painter(&image);
    if (width > height) {
        // At 600 x 200 each band is 150 wide, leaving 150 to 450 in the middle colour. A box of
        // 120.1 x 151.1 shows about 159 of that width, from 220.5 to 379.5, so a centred crop
        // contains no band, while a photo squeezed in whole would show both.
        painter.fillRect(0, 0, width / 4, height, cutLow);
        painter.fillRect(width - width / 4, 0, width / 4, height, cutHigh);
    } else {
        painter.fillRect(0, 0, width, height / 4, cutLow);
        painter.fillRect(0, height - height / 4, width, height / 4, cutHigh);
    }
    return image;
}

struct PhotoCase {
    std::string name;
    QImage photo;
    std::optional<QColor> inside;  // none: the box stays white
};

void PrintTo(const PhotoCase& c, std::ostream* out) {
    *out << c.name;
}

class ReportPhoto : public ::testing::TestWithParam<PhotoCase> {};

TEST_P(ReportPhoto, FillsItsBoxAndNothingBeyond) {
    const auto& c = GetParam();
    const QImage page = renderedForPixels(c.photo, "photo-" + c.name);
    ASSERT_FALSE(page.isNull());
    // Far enough from the edge to miss blended pixels, and close enough to notice a photo that is
    // a few points too small, too large or shifted.
    constexpr double step = 1.5;
    const double middleX = (photoLeft + photoRight) / 2;
    const double middleY = (photoTop + photoBottom) / 2;
    const std::vector<std::pair<double, double>> insideEdges{
        {photoLeft + step, middleY},         {photoRight - step, middleY},
        {middleX, photoTop + step},          {middleX, photoBottom - step},
        {photoLeft + step, photoTop + step}, {photoRight - step, photoBottom - step}};
    for (const auto& [x, y] : insideEdges) {
        const QColor pixel = pixelAt(page, sampleDPI, x, y);
        SCOPED_TRACE("inside at " + std::to_string(x) + ", " + std::to_string(y) + ": " +
                     pixel.name().toStdString());
        // Without a photo the same points must be white, which shows that the box gets no frame or
        // filler at its edges.
        EXPECT_TRUE(c.inside ? near(pixel, *c.inside) : isWhite(pixel));
    }
    const std::vector<std::pair<double, double>> outsideEdges{{photoLeft - step, middleY},
                                                              {photoRight + step, middleY},
                                                              {middleX, photoTop - step},
                                                              {middleX, photoBottom + step}};
    for (const auto& [x, y] : outsideEdges) {
        const QColor pixel = pixelAt(page, sampleDPI, x, y);
        SCOPED_TRACE("outside at " + std::to_string(x) + ", " + std::to_string(y) + ": " +
                     pixel.name().toStdString());
        EXPECT_TRUE(isWhite(pixel));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReportPhoto,
                         ::testing::Values(PhotoCase{"Wide", bandedPhoto(600, 200), kept},
                                           PhotoCase{"Tall", bandedPhoto(200, 600), kept},
                                           PhotoCase{"None", QImage(), std::nullopt}),
                         CaseName{});

struct SourceCase {
    std::string name;
    QSizeF image;
    QRectF expected;
};

void PrintTo(const SourceCase& c, std::ostream* out) {
    *out << c.name;
}

class ReportFilledSource : public ::testing::TestWithParam<SourceCase> {};

TEST_P(ReportFilledSource, IsTheCentredPartWithTheBoxShape) {
    const auto& c = GetParam();
    // The box is the photo's place on the page, so the expected shape is 120.1 to 151.1 whatever
    // the size of the image.
    const QRectF source = filledSourceRect(c.image, {120.1, 151.1});
    EXPECT_NEAR(source.x(), c.expected.x(), 1e-6);
    EXPECT_NEAR(source.y(), c.expected.y(), 1e-6);
    EXPECT_NEAR(source.width(), c.expected.width(), 1e-6);
    EXPECT_NEAR(source.height(), c.expected.height(), 1e-6);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReportFilledSource,
    ::testing::Values(
        SourceCase{"Wide", {400, 200}, {200 - 200 * 120.1 / 151.1 / 2, 0, 200 * 120.1 / 151.1, 200}},
        SourceCase{"Tall", {200, 400}, {0, 200 - 200 * 151.1 / 120.1 / 2, 200, 200 * 151.1 / 120.1}},
        SourceCase{"SameShape", {1201, 1511}, {0, 0, 1201, 1511}}, SourceCase{"Empty", {0, 0}, {}}),
    CaseName{});

struct FontCase {
    std::string name;
    QString family;
    QStringList standIns;
    std::optional<QString> resolvesTo;  // none: the system font
};

void PrintTo(const FontCase& c, std::ostream* out) {
    *out << c.name;
}

class ReportFontChoice : public ::testing::TestWithParam<FontCase> {};

TEST_P(ReportFontChoice, IsTheFamilyOrAStandInElseTheSystemFont) {
    const auto& c = GetParam();
    // With Arial installed, both Arial cases would resolve to it and their expected results could
    // not hold.
    if (c.family == QStringLiteral("Arial") && QFontDatabase::hasFamily(c.family)) {
        GTEST_SKIP() << "Arial itself is installed: nothing stands in for it";
    }
    const QString system = QFontInfo(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).family();
    ASSERT_NE(system, QStringLiteral("Liberation Sans")) << "the system font must differ for this test";
    const QFont font = resolvedFont(c.family, c.standIns, 8.8);
    // QFontInfo reports the family really used, whereas QFont::family() would only repeat the one
    // requested.
    EXPECT_EQ(QFontInfo(font).family(), c.resolvesTo.value_or(system));
    EXPECT_DOUBLE_EQ(font.pointSizeF(), 8.8);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReportFontChoice,
    ::testing::Values(FontCase{"ArialThroughFontconfig", "Arial", arialCompatibleFamilies(),
                               "Liberation Sans"},
                      FontCase{"ArialWithoutStandIns", "Arial", {}, std::nullopt},
                      FontCase{"InstalledFamily", "Liberation Sans", {}, "Liberation Sans"},
                      FontCase{"MissingFamily", "Lumid No Such Family", {"Liberation Sans"}, std::nullopt}),
    CaseName{});

}  // namespace
}  // namespace lumid::report::test
