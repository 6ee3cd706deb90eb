// Documents and outputs that are refused: the error's kind and text, nothing written, the input unchanged.

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>

#include "PDFTesting.hpp"
#include "Process.hpp"
#include "QPDFEdit.hpp"
#include "SoftwareSigner.hpp"
#include "TemporaryDirectory.hpp"
#include "lumid/pades/PDFSigner.hpp"
#include "lumid/pades/PDFSigningError.hpp"

namespace lumid::pades::testing {
namespace {

using Kind = PDFSigningError::Kind;

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string, not
// an error.
std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the file's whole content; the temporary stream closes it before the function returns.
void writeFile(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

// Collects paths only, so comparing two sets shows added or removed files but not changed
// contents; the test compares the input's bytes separately.
std::set<std::filesystem::path> filesUnder(const std::filesystem::path& directory) {
    std::set<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) files.insert(entry.path());
    return files;
}

// A classic test PDF with a form: the field "Odeljak" whose kid is "Potpis".
void addNestedFields(const std::filesystem::path& file) {
    // Both fields are indirect objects because they refer to each other. The kid is made first
    // without /Parent, which is added once the parent exists.
    editWithQPDF(file, [](QPDF& pdf) {
        auto kid = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /T (Potpis) /FT /Sig >>"));
        auto parent = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /T (Odeljak) >>"));
        parent.replaceKey("/Kids", QPDFObjectHandle::newArray({kid}));
        kid.replaceKey("/Parent", parent);
        pdf.getRoot().replaceKey("/AcroForm",
                                 QPDFObjectHandle::newDictionary({{"/Fields", QPDFObjectHandle::newArray({parent})}}));
    });
}

// What a case needs: the directory to work in and the original test PDF there.
struct Scenario {
    // The test fills this struct by position, so the order of the fields matters.
    std::filesystem::path directory;
    std::filesystem::path input;
    SignedOutput output;
    SignatureFields fields;
    CMSMaker makeCMS;
};

// `prepare` starts from a scenario that could be signed and spoils one thing: the input, the
// output, the fields or makeCMS.
struct RefusalCase {
    const char* name;
    std::function<void(Scenario&)> prepare;
    std::optional<Kind> kind;  // nothing: what makeCMS throws passes through
    std::string text;          // empty: not compared
};

// Changes the last occurrence. A replacement of equal length leaves the file's other offsets
// right, so only the edited value is wrong. ASSERT_NE leaves just this helper, so the calling test
// records the failure and goes on.
void replaceIn(const std::filesystem::path& file, const std::string& from, const std::string& to) {
    auto bytes = readFile(file);
    const auto at = bytes.rfind(from);
    ASSERT_NE(at, std::string::npos);
    writeFile(file, bytes.replace(at, from.size(), to));
}

// An empty user password makes a file that opens without asking but is still encrypted, and it has
// to be refused too. The result goes to a new file and `input` is pointed at it.
void encrypt(Scenario& setup, const std::string& userPassword) {
    const auto encrypted = setup.directory / "encrypted.pdf";
    const auto result = runProcess({"qpdf", "--encrypt", userPassword, "owner", "256", "--", setup.input.string(),
                                    encrypted.string()});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    setup.input = encrypted;
}

// Uses page 1, which the test PDF has, so that the rectangle is the only possible reason for
// refusal.
void rectangle(Scenario& setup, double x, double y, double width, double height) {
    setup.fields.visible = VisibleSignature{1, x, y, width, height};
}

// Comparisons with NaN are false, so a check such as `x < 0` alone would let it through.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();
const std::string damagedText = "Dokument je oštećen i ne može se potpisati.";
// The system's error text is appended, so the cases expect the message for the exact errno.
const std::string notWritable = "Potpisani dokument se ne može sačuvati: ";

// In "StartxrefPointsElsewhere" a 1 is put before the offset's digits, so 565 would become 1565.
// In "TableOffsetsWrong" an entry's offset moves from 15 to 25. Neither may be quietly repaired:
// both count as damaged.
const RefusalCase refusals[] = {
    {"NotPDF", [](Scenario& s) { writeFile(s.input, "Ovo je obična tekstualna datoteka.\n"); }, Kind::notPDF,
     "Datoteka nije PDF dokument."},
    {"EmptyFile", [](Scenario& s) { writeFile(s.input, ""); }, Kind::notPDF, "Datoteka nije PDF dokument."},
    {"Truncated",
     [](Scenario& s) {
         // The first half keeps the PDF header but loses the end of the file, so the kind is
         // `damaged` and not `notPDF`.
         const auto bytes = readFile(s.input);
         writeFile(s.input, bytes.substr(0, bytes.size() / 2));
     },
     Kind::damaged, damagedText},
    {"StartxrefPointsElsewhere", [](Scenario& s) { replaceIn(s.input, "startxref\n", "startxref\n1"); }, Kind::damaged,
     damagedText},
    {"TableOffsetsWrong", [](Scenario& s) { replaceIn(s.input, "0000000015 00000 n", "0000000025 00000 n"); },
     Kind::damaged, damagedText},
    {"NoCatalog", [](Scenario& s) { replaceIn(s.input, "/Root 1 0 R", "/Root 99 0 R"); }, Kind::damaged, damagedText},
    {"Encrypted", [](Scenario& s) { encrypt(s, "lozinka"); }, Kind::encrypted,
     "Dokument je šifrovan; šifrovani dokumenti se ne mogu potpisati."},
    {"EncryptedWithoutUserPassword", [](Scenario& s) { encrypt(s, ""); }, Kind::encrypted,
     "Dokument je šifrovan; šifrovani dokumenti se ne mogu potpisati."},
    {"Missing", [](Scenario& s) { s.input = s.directory / "nema.pdf"; }, Kind::unreadable,
     "Dokument se ne može pročitati: No such file or directory"},
    {"Directory", [](Scenario& s) { s.input = s.directory; }, Kind::unreadable,
     "Dokument se ne može pročitati: Is a directory"},
    {"FieldNameTaken",
     [](Scenario& s) {
         // The full name joins the parent's and the kid's /T with a dot.
         addNestedFields(s.input);
         s.fields.fieldName = "Odeljak.Potpis";
     },
     Kind::fieldTaken, "Polje za potpis „Odeljak.Potpis“ već postoji u dokumentu."},
    {"ParentFieldNameTaken",
     [](Scenario& s) {
         // The parent has no /FT and is no signature field itself, but its name is taken all the
         // same.
         addNestedFields(s.input);
         s.fields.fieldName = "Odeljak";
     },
     Kind::fieldTaken, "Polje za potpis „Odeljak“ već postoji u dokumentu."},
    {"NoSuchPage", [](Scenario& s) { s.fields.visible = VisibleSignature{9, 10, 10, 100, 40}; }, Kind::noSuchPage,
     "Dokument nema stranu 9."},
    {"PageZero", [](Scenario& s) { s.fields.visible = VisibleSignature{0, 10, 10, 100, 40}; }, Kind::noSuchPage,
     "Dokument nema stranu 0."},
    {"EmptyRectangle", [](Scenario& s) { rectangle(s, 10, 10, 0, 40); }, Kind::badRectangle,
     "Pravougaonik potpisa nije ispravan."},
    {"NegativeHeight", [](Scenario& s) { rectangle(s, 10, 10, 100, -40); }, Kind::badRectangle,
     "Pravougaonik potpisa nije ispravan."},
    {"NegativeOrigin", [](Scenario& s) { rectangle(s, -5, 10, 100, 40); }, Kind::badRectangle,
     "Pravougaonik potpisa nije ispravan."},
    {"NotANumber", [](Scenario& s) { rectangle(s, nan, 10, 100, 40); }, Kind::badRectangle,
     "Pravougaonik potpisa nije ispravan."},
    {"Infinite", [](Scenario& s) { rectangle(s, 10, 10, infinity, 40); }, Kind::badRectangle,
     "Pravougaonik potpisa nije ispravan."},
    {"OutputDirectoryMissing", [](Scenario& s) { s.output.path = s.directory / "nema" / "out.pdf"; },
     Kind::outputNotWritable, notWritable + "No such file or directory"},
    {"OutputDirectoryIsAFile",
     [](Scenario& s) {
         // A regular file where a directory is expected gives ENOTDIR, not ENOENT as in the case
         // above.
         writeFile(s.directory / "datoteka", "x");
         s.output.path = s.directory / "datoteka" / "out.pdf";
     },
     Kind::outputNotWritable, notWritable + "Not a directory"},
    {"OutputIsInput", [](Scenario& s) { s.output = {s.input, true}; }, Kind::outputIsInput,
     "Potpisani dokument se ne čuva preko originala; izaberite drugu datoteku."},
    {"OutputIsInputWithoutReplacing", [](Scenario& s) { s.output = {s.input, false}; }, Kind::outputIsInput, {}},
    {"OutputIsInputThroughADotPath", [](Scenario& s) { s.output = {s.directory / "." / "original.pdf", true}; },
     Kind::outputIsInput, {}},
    {"OutputIsAHardLinkToInput",
     [](Scenario& s) {
         // The link has another path but is the same file, so comparing paths, even normalised
         // ones, would miss it and the original would be at risk.
         std::filesystem::create_hard_link(s.input, s.directory / "link.pdf");
         s.output = {s.directory / "link.pdf", true};
     },
     Kind::outputIsInput, {}},
    {"SignatureTooLarge", [](Scenario& s) { s.makeCMS = [](ByteView) { return Bytes(24577, 0x30); }; },
     Kind::signatureTooLarge, "Potpis je veći od mesta rezervisanog u dokumentu."},
    {"MakeCMSThrows",
     [](Scenario& s) { s.makeCMS = [](ByteView) -> Bytes { throw std::runtime_error("the card was taken out"); }; },
     std::nullopt, "the card was taken out"},
};

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, NothingIsWrittenAndTheInputIsUnchanged) {
    const TemporaryDirectory directory("lumid-pades-refusal");
    // "signed.pdf" does not exist yet, so in the cases that keep this output its appearance would
    // show up in the file comparison.
    Scenario setup{directory.path(), makeTestPDF(PDFKind::classicTable, directory.path() / "original.pdf"),
                {directory.path() / "signed.pdf"}, {}, softwarePKI().makeCMS};
    // Has to run before the two snapshots below, since it may itself create files or point `input`
    // elsewhere.
    GetParam().prepare(setup);
    const auto files = filesUnder(directory.path());
    // In the cases "Missing" and "Directory" there are no bytes to read; the comparison at the end
    // is skipped for them as well.
    const auto input = std::filesystem::is_regular_file(setup.input) ? readFile(setup.input) : std::string();

    try {
        signPDF(setup.input, setup.output, setup.fields, setup.makeCMS);
        // Reached only if signPDF did not throw. ADD_FAILURE does not end the test, so the file
        // checks below still run.
        ADD_FAILURE() << "signed";
    } catch (const PDFSigningError& error) {
        // Wrapped in an optional so that a case without a kind fails here: its exception must not
        // arrive turned into a PDFSigningError.
        EXPECT_EQ(std::optional(error.kind()), GetParam().kind);
        if (!GetParam().text.empty()) {
            EXPECT_EQ(error.what(), GetParam().text);
        }
    } catch (const std::runtime_error& error) {
        // Only a case without a kind may end here, with the message of makeCMS unaltered.
        EXPECT_FALSE(GetParam().kind) << error.what();
        EXPECT_EQ(error.what(), GetParam().text);
    }
    // Equal sets also mean that no temporary or half-written file was left beside the output.
    EXPECT_EQ(filesUnder(directory.path()), files);
    if (std::filesystem::is_regular_file(setup.input)) {
        EXPECT_EQ(readFile(setup.input), input);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Refusal, ::testing::ValuesIn(refusals),
                         [](const auto& test) { return std::string(test.param.name); });

// A name a nested field's own part has is free: only the fully qualified names count.
TEST(FieldNames, AKidsPartialNameAloneIsFree) {
    const TemporaryDirectory directory("lumid-pades-fields");
    const auto input = makeTestPDF(PDFKind::classicTable, directory.path() / "form.pdf");
    // The same form as in the refused cases, where "Odeljak" and "Odeljak.Potpis" are taken. A new
    // top-level "Potpis" has a different full name from the kid's, so signing has to succeed.
    addNestedFields(input);
    SignatureFields fields;
    fields.fieldName = "Potpis";
    const auto signedFile = signPDF(input, {directory.path() / "signed.pdf"}, fields, softwarePKI().makeCMS);
    // Success needs both: the signature verifies up to the test root, and the updated file's
    // structure passes qpdf's check.
    EXPECT_TRUE(cmsVerifies(signedFile, softwarePKI().rootCertificate));
    EXPECT_TRUE(qpdfCheckClean(signedFile));
}

}  // namespace
}  // namespace lumid::pades::testing
