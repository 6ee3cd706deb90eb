// Signing test documents of every layout with a software key, checked from the outside: pdfsig,
// openssl cms and qpdf --check, and the original bytes kept as the signed copy's prefix.

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "PDFTesting.hpp"
#include "Process.hpp"
#include "QPDFEdit.hpp"
#include "SoftwareSigner.hpp"
#include "TemporaryDirectory.hpp"
#include "lumid/pades/PDFSigner.hpp"

namespace lumid::pades::testing {
namespace {

// Binary mode keeps each byte as it stands in the file, so positions in the string equal the file
// offsets that the tests compare. The whole file goes into memory, and a file that can't be opened
// gives an empty string.
std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Whether the section the final startxref points to is a classic table.
bool lastSectionIsTable(const std::filesystem::path& file) {
    const auto bytes = readFile(file);
    // An incrementally updated file has one startxref for each appended section, so the search
    // runs from the end to find the newest one.
    const auto keyword = bytes.rfind("startxref");
    // The 9 skips the letters of "startxref" itself. std::stoull then passes over the line break
    // before the number and stops at the one after it, so no exact cut is needed.
    const auto offset = std::stoull(bytes.substr(keyword + 9));
    // A cross-reference stream is an ordinary object and starts with its object number instead, so
    // the comparison is false for it. A hybrid file counts as a table, because its startxref
    // points to the table and only the trailer leads on to the stream.
    return bytes.compare(offset, 4, "xref") == 0;
}

// The signature field of `name`, through qpdf.
QPDFObjectHandle signatureField(QPDF& pdf, const std::string& name) {
    // Only the top level of /Fields is searched and the first match is returned; fields below
    // /Kids are not visited.
    for (auto& field : pdf.getRoot().getKey("/AcroForm").getKey("/Fields").getArrayAsVector()) {
        if (field.getKey("/T").getUTF8Value() == name) return field;
    }
    // The fatal FAIL() can't be used in a function that returns a value. This records the failure
    // and hands back a null object, so the calling test goes on with its remaining checks.
    ADD_FAILURE() << "no field " << name;
    return QPDFObjectHandle::newNull();
}

// GoogleTest builds a new fixture for each test, so each gets its own directory and the fixed file
// names below can't clash between tests. The keys and certificates from softwarePKI() are shared
// by the whole test program.
class PDFSigning : public ::testing::Test {
protected:
    // `output` is a bare file name inside the test's directory. The result is the path signPDF
    // reports, which differs from the requested one when that name is taken, so tests must go on
    // with the returned path.
    std::filesystem::path sign(const std::filesystem::path& input, const std::string& output,
                               const SignatureFields& fields = {}, bool replaceExisting = false) {
        return signPDF(input, {directory.path() / output, replaceExisting}, fields, softwarePKI().makeCMS);
    }
    std::filesystem::path testPDF(PDFKind kind = PDFKind::classicTable, const std::string& name = "original.pdf") {
        return makeTestPDF(kind, directory.path() / name);
    }

    const TemporaryDirectory directory{"lumid-pades"};
};

// `name` becomes the suffix of the generated test's name, where GoogleTest accepts only letters,
// digits and underscores.
struct KindCase {
    const char* name;
    PDFKind kind;
    // The form of the last cross-reference section, which the update's section takes.
    bool table;
};

// Deriving from the plain fixture as well as the parameter interface gives the parameterized test
// the same sign() and testPDF() helpers as the others.
class EveryLayout : public PDFSigning, public ::testing::WithParamInterface<KindCase> {};

// The second signing takes the output of the first as its input. Each copy must begin with the
// bytes of the one before it, which is what keeps the first signature valid after the second is
// added.
TEST_P(EveryLayout, SignedOnceThenTwiceBothValid) {
    const auto original = testPDF(GetParam().kind);
    // This checks the generator, not the signer: if the test PDF lacked the expected form of
    // section, the comparisons after signing would prove nothing about the layout, so the test
    // stops here.
    ASSERT_EQ(lastSectionIsTable(original), GetParam().table);

    const auto once = sign(original, "once.pdf");
    EXPECT_EQ(once, directory.path() / "once.pdf");
    EXPECT_TRUE(hasPrefix(once, original));
    EXPECT_EQ(lastSectionIsTable(once), GetParam().table);
    EXPECT_TRUE(pdfsigAllValid(once, softwarePKI().nssDirectory, 1));
    EXPECT_TRUE(cmsVerifies(once, softwarePKI().rootCertificate));
    EXPECT_TRUE(qpdfCheckClean(once));

    const auto twice = sign(once, "twice.pdf");
    EXPECT_TRUE(hasPrefix(twice, once));
    EXPECT_EQ(lastSectionIsTable(twice), GetParam().table);
    EXPECT_TRUE(pdfsigAllValid(twice, softwarePKI().nssDirectory, 2));
    // cmsVerifies looks only at the signature that reaches the end of the file, here the second.
    // The first one is covered by the count of 2 given to pdfsig above.
    EXPECT_TRUE(cmsVerifies(twice, softwarePKI().rootCertificate));
    EXPECT_TRUE(qpdfCheckClean(twice));

    QPDF pdf;
    pdf.processFile(twice.c_str());
    // The value 3 is the sum of two flag bits: 1 says that the document has signatures, 2 that it
    // may only be changed by appending.
    EXPECT_EQ(pdf.getRoot().getKey("/AcroForm").getKey("/SigFlags").getIntValue(), 3);
    // No field name was given to either signing, so the signer had to choose one itself, and the
    // second time it had to pass over the name already in the file.
    for (const auto* name : {"Signature1", "Signature2"}) {
        auto field = signatureField(pdf, name);
        // A rectangle without width or height makes the widget invisible.
        EXPECT_TRUE(field.getKey("/Rect").unparse() == "[ 0 0 0 0 ]") << field.getKey("/Rect").unparse();
        // 132 is 4 (Print) plus 128 (Locked) in the annotation flags.
        EXPECT_EQ(field.getKey("/F").getIntValue(), 132);
        // Invisible signatures stand on the first page, listed among its annotations.
        auto firstPage = QPDFPageDocumentHelper(pdf).getAllPages().front().getObjectHandle();
        // Comparing object and generation numbers shows that /P refers to the page object itself,
        // not to a copy with equal contents.
        EXPECT_EQ(field.getKey("/P").getObjGen(), firstPage.getObjGen());
        const auto annotations = firstPage.getKey("/Annots").getArrayAsVector();
        EXPECT_TRUE(std::ranges::any_of(annotations, [&](auto annotation) {
            return annotation.getObjGen() == field.getObjGen();
        }));
    }
}

// Only xrefStreams expects a stream as its last section. The lambda at the end turns each case's
// name into the test's suffix, so that a failure names the layout instead of an index.
INSTANTIATE_TEST_SUITE_P(Kinds, EveryLayout,
                         ::testing::Values(KindCase{"classicTable", PDFKind::classicTable, true},
                                           KindCase{"xrefStreams", PDFKind::xrefStreams, false},
                                           KindCase{"linearized", PDFKind::linearized, true},
                                           KindCase{"pdf20", PDFKind::pdf20, true},
                                           KindCase{"hybrid", PDFKind::hybrid, true},
                                           KindCase{"earlierUpdate", PDFKind::earlierUpdate, true}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(PDFSigning, VisibleSignatureOnTheSecondPage) {
    SignatureFields fields;
    // The numbers are the page, counted from 1, then the left and bottom edges, the width and the
    // height in points. The rectangle expected below follows from them: 300 + 220.5 = 520.5 and 80
    // + 70 = 150.
    fields.visible = VisibleSignature{2, 300, 80, 220.5, 70};
    fields.signerName = "Petar Petrović";
    fields.fieldName = "Potpis direktora";
    const auto original = testPDF();
    const auto signedFile = sign(original, "visible.pdf", fields);
    EXPECT_TRUE(hasPrefix(signedFile, original));
    EXPECT_TRUE(pdfsigAllValid(signedFile, softwarePKI().nssDirectory, 1));
    EXPECT_TRUE(cmsVerifies(signedFile, softwarePKI().rootCertificate));
    EXPECT_TRUE(qpdfCheckClean(signedFile));

    QPDF pdf;
    pdf.processFile(signedFile.c_str());
    auto field = signatureField(pdf, "Potpis direktora");
    // qpdf's vector of pages counts from 0, so index 1 is the page that the fields call 2.
    auto secondPage = QPDFPageDocumentHelper(pdf).getAllPages().at(1).getObjectHandle();
    EXPECT_EQ(field.getKey("/P").getObjGen(), secondPage.getObjGen());
    // The signature is expected at index 0, as the second page of the test PDF has no annotations
    // of its own.
    EXPECT_EQ(secondPage.getKey("/Annots").getArrayItem(0).getObjGen(), field.getObjGen());
    EXPECT_EQ(field.getKey("/Rect").unparse(), "[ 300 80 520.5 150 ]");
    // /N is the normal appearance, the drawing that a reader shows for the widget. Without a
    // stream here the rectangle would stay blank.
    EXPECT_TRUE(field.getKey("/AP").getKey("/N").isStream());

    // What a reader sees, for a look at the rendering.
    const auto render = std::filesystem::path(LUMID_PADES_RENDER_DIR) / "visible-signature";
    // `render` is the output name without its extension, to which pdftoppm adds .png, so only its
    // parent has to exist as a directory.
    std::filesystem::create_directories(render.parent_path());
    // -f 2 and -l 2 limit the rendering to the signed page, and -singlefile keeps the page number
    // out of the file name. Only the exit status is checked; the picture itself is not compared
    // with anything.
    const auto rendered = runProcess({"pdftoppm", "-png", "-r", "60", "-f", "2", "-l", "2", "-singlefile",
                                      signedFile.string(), render.string()});
    EXPECT_EQ(rendered.exitStatus, 0) << rendered.err;
}

// Indirect arrays are rewritten as objects of their own; the page and the form dictionary stay.
TEST_F(PDFSigning, IndirectAnnotationAndFieldArraysAreRewrittenInPlace) {
    const auto original = testPDF();
    QPDFObjGen annotations, form, fields;
    // The edit gives the first page an indirect /Annots array with one link, and the catalog an
    // indirect form dictionary whose /Fields is an indirect, empty array. The signer then has to
    // follow a reference at each of these places.
    editWithQPDF(original, [&](QPDF& pdf) {
        auto link = pdf.makeIndirectObject(
            QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Link /Rect [10 10 50 50] /Border [0 0 0] >>"));
        auto annotationArray = pdf.makeIndirectObject(QPDFObjectHandle::newArray({link}));
        QPDFPageDocumentHelper(pdf).getAllPages().front().getObjectHandle().replaceKey("/Annots", annotationArray);
        auto fieldArray = pdf.makeIndirectObject(QPDFObjectHandle::newArray());
        auto formDictionary = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary({{"/Fields", fieldArray}}));
        pdf.getRoot().replaceKey("/AcroForm", formDictionary);
    });
    {
        // The object numbers are read back from the file because QPDFWriter may renumber objects
        // while writing, so those seen inside the edit can't be relied on. The inner scope closes
        // this QPDF before the file is signed.
        QPDF pdf;
        pdf.processFile(original.c_str());
        annotations = QPDFPageDocumentHelper(pdf).getAllPages().front().getObjectHandle().getKey("/Annots").getObjGen();
        form = pdf.getRoot().getKey("/AcroForm").getObjGen();
        fields = pdf.getRoot().getKey("/AcroForm").getKey("/Fields").getObjGen();
    }

    const auto signedFile = sign(original, "indirect.pdf");
    EXPECT_TRUE(hasPrefix(signedFile, original));
    EXPECT_TRUE(pdfsigAllValid(signedFile, softwarePKI().nssDirectory, 1));
    EXPECT_TRUE(qpdfCheckClean(signedFile));

    QPDF pdf;
    pdf.processFile(signedFile.c_str());
    auto firstPage = QPDFPageDocumentHelper(pdf).getAllPages().front().getObjectHandle();
    auto field = signatureField(pdf, "Signature1");
    // An equal object number before and after shows that the array was replaced under its own
    // number, so the page's reference to it still holds and the page needs no new version.
    EXPECT_EQ(firstPage.getKey("/Annots").getObjGen(), annotations);
    // The link that was there before stays at index 0 and the signature's widget is added behind
    // it.
    EXPECT_EQ(firstPage.getKey("/Annots").getArrayNItems(), 2);
    EXPECT_EQ(firstPage.getKey("/Annots").getArrayItem(1).getObjGen(), field.getObjGen());
    EXPECT_EQ(pdf.getRoot().getKey("/AcroForm").getObjGen(), form);
    EXPECT_EQ(pdf.getRoot().getKey("/AcroForm").getKey("/Fields").getObjGen(), fields);
    EXPECT_EQ(pdf.getRoot().getKey("/AcroForm").getKey("/SigFlags").getIntValue(), 3);
    // The update rewrote the two arrays and the form (for /SigFlags), not the page or the catalog.
    const auto update = readFile(signedFile).substr(std::filesystem::file_size(original));
    // The line break in front of the number keeps object 2 from being found inside "12 0 obj". The
    // very first object of the update may have no line break before it in the cut string, hence
    // the second test. Both expect generation 0.
    const auto rewritten = [&](QPDFObjGen object) {
        return update.find("\n" + std::to_string(object.getObj()) + " 0 obj") != std::string::npos ||
               update.starts_with(std::to_string(object.getObj()) + " 0 obj");
    };
    EXPECT_TRUE(rewritten(annotations));
    EXPECT_TRUE(rewritten(fields));
    EXPECT_TRUE(rewritten(form));
    // The first page and the catalog only hold references to the rewritten objects, so a new
    // version of either would be a needless change to the document.
    EXPECT_FALSE(rewritten(firstPage.getObjGen()));
    EXPECT_FALSE(rewritten(pdf.getRoot().getObjGen()));
}

TEST_F(PDFSigning, TextsOutsideASCIIAreWrittenAsUnicode) {
    SignatureFields fields;
    // The three texts take different ways through the encoder: a Latin letter outside ASCII,
    // Cyrillic, and plain ASCII with parentheses and a backslash, which need escaping in a literal
    // string.
    fields.reason = "Saglasan sa sadržajem";
    fields.location = "Београд";
    fields.contactInfo = "petar (at) example.rs \\ 011";
    const auto signedFile = sign(testPDF(), "texts.pdf", fields);

    EXPECT_TRUE(pdfsigAllValid(signedFile, softwarePKI().nssDirectory, 1));
    // pdfsig 22.12 does not print the reason or the location; qpdf decodes them as any reader does.
    QPDF pdf;
    pdf.processFile(signedFile.c_str());
    auto signature = signatureField(pdf, "Signature1").getKey("/V");
    EXPECT_EQ(signature.getKey("/Reason").getUTF8Value(), fields.reason);
    EXPECT_EQ(signature.getKey("/Location").getUTF8Value(), fields.location);
    EXPECT_EQ(signature.getKey("/ContactInfo").getUTF8Value(), fields.contactInfo);
    // Only the prefix is compared, since the signing time changes with each run; the full date
    // format is tested with fixed times in PDFTextTest.cpp.
    EXPECT_TRUE(signature.getKey("/M").getUTF8Value().starts_with("D:"));
}

TEST_F(PDFSigning, EmptyTextsAreLeftOut) {
    QPDF pdf;
    const auto signedFile = sign(testPDF(), "plain.pdf");
    pdf.processFile(signedFile.c_str());
    auto signature = signatureField(pdf, "Signature1").getKey("/V");
    // An empty field must leave its key out altogether. An empty string under the key would fail
    // this check too.
    for (const auto* key : {"/Reason", "/Location", "/ContactInfo"}) EXPECT_FALSE(signature.hasKey(key)) << key;
    EXPECT_EQ(signature.getKey("/SubFilter").getName(), "/ETSI.CAdES.detached");
}

TEST_F(PDFSigning, AFileWithoutAFinalEndOfLineGetsOneBeforeTheUpdate) {
    const auto complete = readFile(testPDF());
    // The next step cuts exactly one byte. This makes sure that the byte is the final line break
    // and not a part of the end marker.
    ASSERT_TRUE(complete.ends_with("%%EOF\n"));
    const auto original = directory.path() / "cut.pdf";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // signing opens the file.
    std::ofstream(original, std::ios::binary) << complete.substr(0, complete.size() - 1);
    const auto signedFile = sign(original, "cut-signed.pdf");
    EXPECT_TRUE(hasPrefix(signedFile, original));
    // The end of line the original lacked, then the update's first object.
    const auto signedBytes = readFile(signedFile);
    // The cut file is complete.size() - 1 bytes long, so this index is the first byte added by the
    // signer and the next one begins the object number.
    EXPECT_EQ(signedBytes[complete.size() - 1], '\n');
    // std::isdigit is undefined for negative values other than EOF, and a plain char may be
    // negative, hence the cast.
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(signedBytes[complete.size()])));
    EXPECT_TRUE(cmsVerifies(signedFile, softwarePKI().rootCertificate));
    EXPECT_TRUE(qpdfCheckClean(signedFile));
}

TEST_F(PDFSigning, ATakenNameGetsTheNextFreeNumberAndNothingIsOverwritten) {
    const auto original = testPDF();
    const auto taken = directory.path() / "out.pdf";
    std::ofstream(taken) << "someone else's";
    std::ofstream(directory.path() / "out (2).pdf") << "also taken";

    // out.pdf and "out (2).pdf" exist, so the first signing gets 3. Its own output then occupies
    // that name and the same request gets 4.
    EXPECT_EQ(sign(original, "out.pdf"), directory.path() / "out (3).pdf");
    EXPECT_EQ(sign(original, "out.pdf"), directory.path() / "out (4).pdf");
    EXPECT_EQ(readFile(taken), "someone else's");
    EXPECT_EQ(readFile(directory.path() / "out (2).pdf"), "also taken");
    EXPECT_TRUE(cmsVerifies(directory.path() / "out (3).pdf", softwarePKI().rootCertificate));
}

TEST_F(PDFSigning, ReplaceExistingReplaces) {
    const auto original = testPDF();
    std::ofstream(directory.path() / "out.pdf") << "old copy";
    // The returned path must be the requested name without a number. The prefix check below then
    // shows that the old text is gone and not merely added to.
    EXPECT_EQ(sign(original, "out.pdf", {}, true), directory.path() / "out.pdf");
    EXPECT_TRUE(hasPrefix(directory.path() / "out.pdf", original));
    EXPECT_TRUE(cmsVerifies(directory.path() / "out.pdf", softwarePKI().rootCertificate));
}

TEST_F(PDFSigning, NoTemporaryFileRemainsAndTheCopyHasTheUsualMode) {
    const auto original = testPDF();
    // The mask 027 takes the write bit from the group and all bits from others, so the usual 0666
    // for a new file becomes 0640. The mask belongs to the whole process and is put back right
    // after signing, or it would affect later tests.
    const auto previous = ::umask(027);
    const auto signedFile = sign(original, "mode.pdf");
    ::umask(previous);
    EXPECT_EQ(std::filesystem::status(signedFile).permissions(),
              std::filesystem::perms(0640));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory.path())) {
        names.push_back(entry.path().filename().string());
    }
    // A directory iterator gives no particular order, so the names are sorted before the
    // comparison. The exact list makes the test fail on any leftover file, whatever its name.
    std::ranges::sort(names);
    EXPECT_EQ(names, (std::vector<std::string>{"mode.pdf", "original.pdf"}));
}

TEST_F(PDFSigning, ProgressReachesTheWholeCoveredLength) {
    // The padding of 5 << 20 is 5,242,880 bytes, enough for the signer to report more than five
    // times on the way.
    const auto original = makeTestPDF(PDFKind::classicTable, directory.path() / "big.pdf", 5 << 20);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
    const auto signedFile = signPDF(original, {directory.path() / "out.pdf"}, {}, softwarePKI().makeCMS,
                                    [&](std::uint64_t done, std::uint64_t total) { reports.emplace_back(done, total); });
    // A fatal check, because reports.back() below needs at least one element.
    ASSERT_GT(reports.size(), 5U);
    // Pairs compare by their first member and then by the second, so a sorted list means that the
    // done count never goes back.
    EXPECT_TRUE(std::ranges::is_sorted(reports));
    // All but the hexadecimal /Contents with its brackets.
    const auto covered = std::filesystem::file_size(signedFile) - (2 * 24576 + 2);
    // The last report must have done equal to total. The part left out is 2 * 24576 hexadecimal
    // digits and two brackets, 49154 bytes, since a signature can't cover its own value.
    EXPECT_EQ(reports.back(), std::pair(covered, covered));
}

// Peak resident memory of this process, in kibibytes, since the last reset.
long peakResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // substr(6) drops "VmHWM:"; std::stol skips the blanks that follow and stops before the
        // unit.
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    }
    return -1;
}

TEST_F(PDFSigning, AHundredMegabyteFileIsSignedInLittleMemory) {
    // The large file is made before the peak is reset, so the memory used for making it doesn't
    // count against the signer.
    const auto original = makeTestPDF(PDFKind::classicTable, directory.path() / "large.pdf", 100 << 20);
    // The peak counts from here.
    std::ofstream("/proc/self/clear_refs") << "5";
    const auto signedFile = sign(original, "large-signed.pdf");
    // The limit is 64 MiB for a file of more than 100 MiB, so a signer that held the whole file in
    // memory would fail. The peak is read before the other checks run, to keep their memory out of
    // the figure.
    EXPECT_LT(peakResidentKiB(), 64 * 1024);
    EXPECT_TRUE(hasPrefix(signedFile, original));
    EXPECT_TRUE(qpdfCheckClean(signedFile));
}

}  // namespace
}  // namespace lumid::pades::testing
