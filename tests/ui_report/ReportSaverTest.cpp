// Saving the report from the card picture with a fake desktop: the dialogue's answer decides what is
// written, the write is atomic, the file opens afterwards, and a failure shows the alert with the
// system's own text.
#include <gtest/gtest.h>

#include <string.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QBuffer>
#include <QFileDialog>

#include "DesktopReportPlatform.hpp"
#include "Poppler.hpp"
#include "Process.hpp"
#include "TemporaryDirectory.hpp"
#include "TestCertificates.hpp"
#include "TestSupport.hpp"
#include "lumid/report/ReportFile.hpp"
#include "lumid/report/ReportSaver.hpp"

namespace lumid::report::test {
namespace {

namespace fs = std::filesystem;
using card::test::CaseName;

// Card data for one rendered page. The Ć in PETROVIĆ matters: the tests search the extracted PDF
// text for it, so a font or encoding that lost the letter would fail them.
monitor::CardHolder holder() {
    monitor::CardHolder holder;
    holder.printCitizen = {{"Prezime:", "PETROVIĆ"}, {"Ime:", "PETAR"}};
    holder.printDocument = {{"Broj dokumenta:", "123456789"}};
    return holder;
}

// The desktop as the saver sees it: a dialogue that answers `answer`, and records of what was opened
// and alerted.
struct FakeDesktop {
    // The default answer is a null QString, which plays the part of a cancelled dialogue; tests
    // that expect a file pass a full path.
    explicit FakeDesktop(QString chosen = {}) : answer(std::move(chosen)) {}

    QString answer;
    std::vector<QString> proposed;
    std::vector<QString> opened;
    // The message comes first and the explanation second, in the order in which the alert callback
    // receives them.
    std::vector<std::pair<QString, QString>> alerts;

    // The callbacks capture this and write into the vectors above, so the FakeDesktop must stay in
    // place for as long as a saver made from this platform is in use.
    ReportSaverPlatform platform() {
        ReportSaverPlatform platform;
        platform.askForLocation = [this](const QString& fileName) {
            proposed.push_back(fileName);
            return answer;
        };
        platform.open = [this](const QString& path) { opened.push_back(path); };
        platform.alert = [this](const QString& message, const QString& explanation) {
            alerts.emplace_back(message, explanation);
        };
        // A fixed clock makes the printed date predictable: 7 March 2026 must come out as
        // "07.03.2026." in the report text.
        platform.now = [] { return QDateTime(QDate(2026, 3, 7), QTime(10, 30)); };
        return platform;
    }

    // Runs one whole save with a null photo. The saver is a temporary that ends with this
    // statement, so the callbacks cannot outlive the desktop. The default name is the one that the
    // cancelled-dialogue test expects inside the proposed file name.
    void save(const QString& holderName = QStringLiteral("PETAR PETROVIĆ")) {
        ReportSaver(platform()).save(holder(), QImage(), holderName);
    }
};

QString qPath(const fs::path& path) {
    return QString::fromStdString(path.string());
}

// Collects what lies below the directory at any depth. The set makes comparisons independent of
// the order in which the file system lists entries, and the paths keep the directory as prefix, so
// expected paths must be built from the same directory.
std::set<fs::path> entries(const fs::path& directory) {
    std::set<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(directory)) found.insert(entry.path());
    return found;
}

// The "-" makes pdftotext write to standard output, which is returned. A failing run is recorded
// with EXPECT because ASSERT cannot be used in a function that returns a value; the caller then
// goes on with whatever was printed.
std::string text(const fs::path& pdf) {
    const auto result = runProcess({"pdftotext", pdf.string(), "-"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    return result.out;
}

TEST(ReportSaver, CancelledDialogueWritesAndShowsNothing) {
    const TemporaryDirectory directory("lumid-report");
    FakeDesktop desktop;
    desktop.save();
    // The dialogue must have been asked exactly once, and with the proposed name, before the empty
    // answer ends the save.
    EXPECT_EQ(desktop.proposed, std::vector<QString>{QStringLiteral("Lična karta – PETAR PETROVIĆ.pdf")});
    EXPECT_TRUE(desktop.opened.empty());
    EXPECT_TRUE(desktop.alerts.empty());
    EXPECT_TRUE(entries(directory.path()).empty());
}

TEST(ReportSaver, WritesTheReportAndOpensIt) {
    const TemporaryDirectory directory("lumid-report");
    const fs::path target = directory.path() / "karta.pdf";
    FakeDesktop desktop(qPath(target));
    desktop.save();
    EXPECT_TRUE(desktop.alerts.empty());
    EXPECT_EQ(desktop.opened, std::vector<QString>{qPath(target)});
    EXPECT_EQ(pdfInfo(target).at("Pages"), "1");
    const auto content = text(target);
    EXPECT_NE(content.find("PETROVIĆ"), std::string::npos);
    EXPECT_NE(content.find("Datum štampe: 07.03.2026."), std::string::npos);
    // Comparing the whole directory, and not just looking for the target, also catches leftovers
    // of the atomic write under any other name.
    EXPECT_EQ(entries(directory.path()), std::set<fs::path>{target}) << "a temporary file was left behind";
}

TEST(ReportSaver, ReplacesAnExistingFile) {
    const TemporaryDirectory directory("lumid-report");
    const fs::path target = directory.path() / "karta.pdf";
    // The temporary stream closes at the end of this statement, so the old content is on disk
    // before the save starts.
    std::ofstream(target) << "an older file, longer than nothing";
    FakeDesktop desktop(qPath(target));
    desktop.save();
    EXPECT_TRUE(desktop.alerts.empty());
    std::ifstream written(target, std::ios::binary);
    // Stream-buffer iterators read the raw bytes without skipping white space, and the empty
    // braces are the end-of-stream iterator.
    const std::string bytes{std::istreambuf_iterator<char>(written), {}};
    // The new content must start at the first byte, so nothing of the older text may remain in
    // front of it; the next check has pdftotext read the file as a whole.
    EXPECT_EQ(bytes.substr(0, 5), "%PDF-");
    EXPECT_NE(text(target).find("PETROVIĆ"), std::string::npos);
}

struct UnwritableCase {
    std::string name;
    // Prepares the directory and returns the target inside it.
    std::function<fs::path(const fs::path& directory)> target;
    QString explanation;  // the system's text for the failure
};

// GoogleTest finds this overload through the parameter's namespace and prints the case name in its
// messages; without it the struct would be dumped as raw bytes.
void PrintTo(const UnwritableCase& c, std::ostream* out) {
    *out << c.name;
}

class ReportUnwritableTarget : public ::testing::TestWithParam<UnwritableCase> {};

// Each target fails for root too: directory permissions would not stop it.
TEST_P(ReportUnwritableTarget, ShowsTheAlertWithTheSystemsTextAndLeavesNoFile) {
    const auto& c = GetParam();
    const TemporaryDirectory directory("lumid-report");
    const fs::path target = c.target(directory.path());
    // Taken after the case has prepared the directory, because two of the cases create an entry
    // themselves. For "FolderIsAFile" the set already holds "file", and the save must leave
    // exactly that.
    const auto before = entries(directory.path());
    FakeDesktop desktop(qPath(target));
    desktop.save();
    // ASSERT stops the test here, since front() on an empty vector would be undefined behaviour.
    ASSERT_EQ(desktop.alerts.size(), 1u);
    EXPECT_EQ(desktop.alerts.front().first, QStringLiteral("PDF nije sačuvan"));
    // Only containment is checked, so the explanation may carry more than the system's text.
    EXPECT_TRUE(desktop.alerts.front().second.contains(c.explanation))
        << desktop.alerts.front().second.toStdString();
    EXPECT_TRUE(desktop.opened.empty());
    EXPECT_EQ(entries(directory.path()), before);
}

// The three targets fail for different reasons: a parent that does not exist, a parent that is a
// regular file, and a target that is itself a directory. The expected texts come from strerror, so
// they follow the machine's wording, and fromLocal8Bit copies each one before a later strerror
// call can overwrite its buffer.
INSTANTIATE_TEST_SUITE_P(Cases, ReportUnwritableTarget,
                         ::testing::Values(UnwritableCase{"MissingFolder",
                                                          [](const fs::path& directory) {
                                                              return directory / "missing" / "k.pdf";
                                                          },
                                                          QString::fromLocal8Bit(strerror(ENOENT))},
                                           UnwritableCase{"FolderIsAFile",
                                                          [](const fs::path& directory) {
                                                              // The unnamed stream creates and closes the file in
                                                              // this one statement, so it exists before the path
                                                              // through it is returned.
                                                              std::ofstream(directory / "file") << "x";
                                                              return directory / "file" / "k.pdf";
                                                          },
                                                          QString::fromLocal8Bit(strerror(ENOTDIR))},
                                           UnwritableCase{"TargetIsAFolder",
                                                          [](const fs::path& directory) {
                                                              fs::create_directory(directory / "k.pdf");
                                                              return directory / "k.pdf";
                                                          },
                                                          // Qt's own check, before the system is asked.
                                                          QStringLiteral("Filename refers to a directory")}),
                         CaseName{});

struct NameCase {
    std::string name;
    QString holderName;
    QString fileName;
};

void PrintTo(const NameCase& c, std::ostream* out) {
    *out << c.name;
}

class ReportProposedName : public ::testing::TestWithParam<NameCase> {};

// The desktop's answer stays null, so each case stops after the proposal and no PDF is written.
TEST_P(ReportProposedName, IsTheCardOfTheHolder) {
    FakeDesktop desktop;
    desktop.save(GetParam().holderName);
    ASSERT_EQ(desktop.proposed.size(), 1u);
    // Compared as UTF-8 strings so that a mismatch is printed as readable text.
    EXPECT_EQ(desktop.proposed.front().toStdString(), GetParam().fileName.toStdString());
    // The limit counts UTF-8 bytes, while QString::size() counts UTF-16 units: 117 times "Ж" is
    // 117 units but 234 bytes.
    EXPECT_LE(desktop.proposed.front().toUtf8().size(), 255) << "longer than a file name may be";
}

// Expected name for the length cases, where the argument is the part of the holder's name that
// should survive the cut.
QString fileNameFor(const QString& name) {
    return QStringLiteral("Lična karta – ") + name + QStringLiteral(".pdf");
}

// "Lična karta – " and ".pdf" take 21 bytes of UTF-8, leaving 234 of a file name's 255 for the holder's
// name.
const QString cyrillic = QStringLiteral("Ж");              // 2 bytes
// Cutting by single UTF-16 units could split this pair. After "AB", 58 of them fill 2 + 232 = 234
// bytes exactly; after "ABC", 58 would need 235, so 57 remain.
const QString emoji = QStringLiteral("\U0001F600");        // 4 bytes, two UTF-16 units
// Two code points that belong together. "A" and 77 of these take 1 + 231 = 232 bytes; the next "e"
// alone would still fit at 233, but its accent would bring the total to 235, so both are dropped.
const QString decomposedE = QStringLiteral("e\u0301");     // 3 bytes, one character
// Repeated after one "A" it forms a single character longer than the limit, with no boundary to
// cut at. The cut then falls between marks: 1 + 116 × 2 = 233 bytes, as another mark would make
// 235.
const QString combiningAcute = QStringLiteral("\u0301");   // 2 bytes
// It takes two UTF-16 units, so looking at one unit at a time would not recognise it. The expected
// name has one space in its place, not two.
const QString languageTag = QStringLiteral("\U000E0001");  // a format character beyond 16 bits

// Replacement is one for one: a slash becomes a hyphen and each control or format character
// becomes a space, with runs and edges kept, so "\r\t" gives two spaces. In the Cyrillic cases 117
// letters fill the 234 bytes exactly, while a leading "A" leaves room for 116, or 233 bytes.
// "CleanedThenCut" ends at the same 233, with the space that replaced the line break counted as
// part of the name.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReportProposedName,
    ::testing::Values(
        NameCase{"Holder", "MILICA ĐORĐEVIĆ", "Lična karta – MILICA ĐORĐEVIĆ.pdf"},
        NameCase{"WithoutCertificates", "Lumid", "Lična karta – Lumid.pdf"},
        // A slash must not turn the proposal into a path into another folder.
        NameCase{"Slash", "ANA/MARIJA", "Lična karta – ANA-MARIJA.pdf"},
        NameCase{"Nul", QStringLiteral("ANA") + QChar(u'\0') + QStringLiteral("MARIJA"),
                 "Lična karta – ANA MARIJA.pdf"},
        // Control and format characters would break the name into lines, hide text or reorder what
        // the dialogue shows ("fdp.exe" shown backwards reads as an executable).
        NameCase{"LineBreak", "PETAR\nPETROVIĆ", "Lična karta – PETAR PETROVIĆ.pdf"},
        NameCase{"CarriageReturnAndTab", "PETAR\r\tPETROVIĆ", "Lična karta – PETAR  PETROVIĆ.pdf"},
        NameCase{"DeleteAndC1Controls", "PETAR\u007F\u0085\u009BPETROVIĆ",
                 "Lična karta – PETAR   PETROVIĆ.pdf"},
        NameCase{"RightToLeftOverride", "IVAN\u202Efdp.exe", "Lična karta – IVAN fdp.exe.pdf"},
        NameCase{"EmbeddingsAndIsolates", "\u202AANA\u202C\u202BMARIJA\u202D\u2066JOVANA\u2067\u2068\u2069",
                 "Lična karta –  ANA  MARIJA  JOVANA   .pdf"},
        NameCase{"RightToLeftMark", "PETAR\u200FPETROVIĆ", "Lična karta – PETAR PETROVIĆ.pdf"},
        NameCase{"ZeroWidthCharacters", "PETAR\u200B\u200C\u200D\u200EPETROVIĆ",
                 "Lična karta – PETAR    PETROVIĆ.pdf"},
        // UTF-16 from the start: reading UTF-8 would drop a leading byte order mark by itself.
        NameCase{"ByteOrderMarks", QStringLiteral("\uFEFFPETAR\uFEFFPETROVIĆ"),
                 "Lična karta –  PETAR PETROVIĆ.pdf"},
        NameCase{"LineAndParagraphSeparators", "PETAR\u2028PETROVIĆ\u2029",
                 "Lična karta – PETAR PETROVIĆ .pdf"},
        NameCase{"FormatCharacterOfTwoUnits", "PETAR" + languageTag + "PETROVIĆ",
                 "Lična karta – PETAR PETROVIĆ.pdf"},
        // The name is cut to 255 bytes between characters, never inside one.
        NameCase{"CyrillicFillingTheLimit", cyrillic.repeated(117), fileNameFor(cyrillic.repeated(117))},
        NameCase{"CyrillicCrossingTheLimit", "A" + cyrillic.repeated(130),
                 fileNameFor("A" + cyrillic.repeated(116))},
        NameCase{"EmojiFillingTheLimit", "AB" + emoji.repeated(60), fileNameFor("AB" + emoji.repeated(58))},
        NameCase{"EmojiCrossingTheLimit", "ABC" + emoji.repeated(60),
                 fileNameFor("ABC" + emoji.repeated(57))},
        // A letter keeps its combining mark: the cut falls before the letter whose mark no longer fits.
        NameCase{"CombiningSequences", "A" + decomposedE.repeated(100),
                 fileNameFor("A" + decomposedE.repeated(77))},
        NameCase{"OneCharacterLongerThanTheLimit", "A" + combiningAcute.repeated(300),
                 fileNameFor("A" + combiningAcute.repeated(116))},
        NameCase{"CleanedThenCut", "\n" + cyrillic.repeated(130), fileNameFor(" " + cyrillic.repeated(116))}),
    CaseName{});

// Builds a card certificate whose common name and key usage are chosen by the case. The two short
// byte strings are the same for each certificate, so cases differ only in the X.509 part.
card::CardCertificate certificate(const std::string& commonName, bool signing) {
    card::test::CertificateSpec spec;
    spec.subject = {{"C", "RS"}, {"CN", commonName}};
    spec.keyUsage = signing ? "critical,nonRepudiation" : "critical,digitalSignature";
    return {Bytes{0x72, 0x01}, Bytes{0x60, 0x04}, card::test::makeCertificate(spec)};
}

struct HolderNameCase {
    std::string name;
    std::vector<std::pair<std::string, bool>> certificates;  // common name, signing
    QString holderName;
};

void PrintTo(const HolderNameCase& c, std::ostream* out) {
    *out << c.name;
}

class ReportHolderName : public ::testing::TestWithParam<HolderNameCase> {};

// The certificates are passed on in the order in which the case lists them.
TEST_P(ReportHolderName, ComesFromTheCertificatesOrIsLumid) {
    std::vector<card::CardCertificate> certificates;
    for (const auto& [commonName, signing] : GetParam().certificates) {
        certificates.push_back(certificate(commonName, signing));
    }
    EXPECT_EQ(reportHolderName(certificates), GetParam().holderName);
}

// The number and the word after it are dropped from the common name: "PETAR PETROVIĆ 123456789
// Auth" gives "PETAR PETROVIĆ". When nothing is left, as with "123456789 Auth", the result is
// "Lumid", the same as for an empty list.
INSTANTIATE_TEST_SUITE_P(Cases, ReportHolderName,
                         ::testing::Values(HolderNameCase{"AuthenticationCertificate",
                                                          {{"PETAR PETROVIĆ 123456789 Sign", true},
                                                           {"PETAR PETROVIĆ 123456789 Auth", false}},
                                                          "PETAR PETROVIĆ"},
                                           HolderNameCase{"NoCertificates", {}, "Lumid"},
                                           HolderNameCase{
                                               "OnlyANumber", {{"123456789 Auth", false}}, "Lumid"}),
                         CaseName{});

// Encodes in memory. The format is named explicitly because a buffer has no file suffix from which
// Qt could derive it.
QByteArray jpeg(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    return bytes;
}

TEST(ReportPhotoImage, DecodesTheCardsJPEGOrGivesNone) {
    // Width and height differ so that swapped dimensions would be noticed. The fill is needed
    // because a new QImage starts with uninitialised pixels.
    QImage portrait(48, 60, QImage::Format_RGB32);
    portrait.fill(Qt::gray);
    const QByteArray encoded = jpeg(portrait);
    const Bytes bytes(encoded.begin(), encoded.end());
    // JPEG is lossy, so the size is compared and not the pixels.
    EXPECT_EQ(photoImage(bytes).size(), QSize(48, 60));
    EXPECT_TRUE(photoImage(std::nullopt).isNull());
    EXPECT_TRUE(photoImage(Bytes{}).isNull());
    // These bytes begin like a JPEG but hold no picture, so decoding has to fail and give a null
    // image, just as for an absent or empty photo.
    EXPECT_TRUE(photoImage(Bytes{0xFF, 0xD8, 0xFF, 0x00, 0x01}).isNull());
}

// The dialogue is built but not shown; the test reads its settings back.
TEST(ReportSaveDialog, AsksForAPDFUnderTheProposedName) {
    const auto dialog = makeReportSaveDialog(QStringLiteral("Lična karta – Lumid.pdf"));
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("PDF (*.pdf)")});
    // Qt appends this suffix when the user types a name without one, so "karta" is saved as
    // "karta.pdf".
    EXPECT_EQ(dialog->defaultSuffix(), QStringLiteral("pdf"));
    EXPECT_FALSE(dialog->testOption(QFileDialog::ReadOnly)) << "new folders may be created";
    ASSERT_EQ(dialog->selectedFiles().size(), 1);
    // selectedFiles() returns full paths and the folder depends on the machine, so only the end is
    // compared. The leading slash makes sure that the proposed name is the entire last component.
    EXPECT_TRUE(dialog->selectedFiles().constFirst().endsWith(QStringLiteral("/Lična karta – Lumid.pdf")));
}

}  // namespace
}  // namespace lumid::report::test
