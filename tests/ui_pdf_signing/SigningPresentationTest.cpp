// What the panel's signing notice shows for each state of a signing, and the names the signed copy and
// the documents are judged by.
#include <gtest/gtest.h>

#include <QString>

#include "lumid/ui/panel/SigningPresentation.hpp"

// It stands outside the namespace because argument-dependent lookup searches the namespace of
// QString, the global one; without it GoogleTest would list a QString as a container of
// characters.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace lumid::ui::panel {
namespace {

using Kind = monitor::PDFSigningState::Kind;

// The base of the other builders: they set only what their kind adds and leave the remaining
// fields at their defaults.
monitor::PDFSigningState state(Kind kind) {
    monitor::PDFSigningState result;
    result.kind = kind;
    // The path has a folder and spaces on purpose for the table: the expected texts name just
    // "Ugovor o zakupu.pdf", so the folder has to be dropped and the spaces kept.
    result.document = "/home/ana/Ugovor o zakupu.pdf";
    return result;
}

// A total of 0 stands for a size not known yet. signing(512, 1024) gives a progress of 512 / 1024
// = 0.5, while signing(0, 0) gives -1 rather than a division by zero.
monitor::PDFSigningState signing(std::uint64_t hashed, std::uint64_t total) {
    auto result = state(Kind::signing);
    result.hashed = hashed;
    result.total = total;
    return result;
}

// The output is the full path of the signed copy; the detail is expected to name only its last
// part.
monitor::PDFSigningState done(const char* output) {
    auto result = state(Kind::done);
    result.output = output;
    return result;
}

// With cardGone set, the failure text is not shown: the CardTakenOut row passes "SCardTransmit:
// card removed" and expects the fixed sentence about the card instead.
monitor::PDFSigningState failed(std::string failure, bool cardGone = false) {
    auto result = state(Kind::failed);
    result.failure = std::move(failure);
    result.cardGone = cardGone;
    return result;
}

struct PresentationCase {
    std::string name;
    monitor::PDFSigningState state;
    SigningPresentation expected;
    // -1 means that there is no measurable progress; otherwise it is the hashed share, from 0 to
    // 1.
    double progress;
};

void PrintTo(const PresentationCase& test, std::ostream* out) {
    *out << test.name;
}

class Presentation : public ::testing::TestWithParam<PresentationCase> {};

TEST_P(Presentation, TextsSymbolAndColour) {
    const auto& test = GetParam();
    const auto shown = presentSigning(test.state);
    // The fields are compared one by one, so a failed row tells which of them differs.
    EXPECT_EQ(shown.title, test.expected.title);
    EXPECT_EQ(shown.detail, test.expected.detail);
    EXPECT_EQ(shown.symbol, test.expected.symbol);
    // Comparing the names makes a failure print the role as a word, and the std::string on one
    // side ensures that contents are compared.
    EXPECT_EQ(colourRoleName(shown.colour), std::string(colourRoleName(test.expected.colour)));
    EXPECT_EQ(shown.showsProgress, test.expected.showsProgress);
    EXPECT_EQ(shown.canReveal, test.expected.canReveal);
    // The progress comes from a function of its own, apart from the flag for the bar: before the
    // size is known the bar is shown although the progress is -1.
    EXPECT_DOUBLE_EQ(signingProgress(test.state), test.progress);
}

// The two trailing flags are showsProgress and canReveal, false where left out. Only the signing
// rows set the first and only Done sets the second, since just then there is a saved file to
// reveal.
INSTANTIATE_TEST_SUITE_P(
    States, Presentation,
    ::testing::Values(
        PresentationCase{"Idle", {}, {}, -1},
        PresentationCase{"AskingPIN",
                         state(Kind::askingPIN),
                         {"Unesi PIN u prozoru za PIN", "Za potpis dokumenta „Ugovor o zakupu.pdf“.",
                          "key.horizontal", ColourRole::secondary},
                         -1},
        PresentationCase{
            "SigningBeforeTheSizeIsKnown",
            signing(0, 0),
            {"Potpisujem dokument…", "Ugovor o zakupu.pdf", "signature", ColourRole::secondary, true},
            -1},
        PresentationCase{
            "SigningHalfHashed",
            signing(512, 1024),
            {"Potpisujem dokument…", "Ugovor o zakupu.pdf", "signature", ColourRole::secondary, true},
            0.5},
        PresentationCase{
            "Done",
            done("/home/ana/Ugovor o zakupu-potpisan (2).pdf"),
            {"Dokument je potpisan", "Potpisan dokument je sačuvan kao Ugovor o zakupu-potpisan (2).pdf.",
             "checkmark.seal.fill", ColourRole::green, false, true},
            -1},
        PresentationCase{
            "Refused",
            state(Kind::refused),
            {"Ovo nije PDF dokument", "„Ugovor o zakupu.pdf“ nije potpisan: potpisuju se samo PDF dokumenti.",
             "exclamationmark.triangle", ColourRole::orange},
            -1},
        PresentationCase{"FailedWithTheReason",
                         failed("Pogrešan PIN. Preostalo pokušaja: 2."),
                         {"Dokument nije potpisan", "Pogrešan PIN. Preostalo pokušaja: 2.",
                          "xmark.octagon.fill", ColourRole::red},
                         -1},
        PresentationCase{
            "CardTakenOut",
            failed("SCardTransmit: card removed", true),
            {"Dokument nije potpisan", "Kartica je izvađena pre kraja potpisivanja. Ništa nije sačuvano.",
             "xmark.octagon.fill", ColourRole::red},
            -1}),
    [](const auto& test) { return test.param.name; });

// The two answers are independent: a signed path is expected even for documents whose name is not
// a PDF's.
struct NameCase {
    std::string name;
    std::filesystem::path document;
    bool pdf;
    std::filesystem::path signedCopy;
};

void PrintTo(const NameCase& test, std::ostream* out) {
    *out << test.name;
}

class Names : public ::testing::TestWithParam<NameCase> {};

TEST_P(Names, PDFAndSignedCopy) {
    EXPECT_EQ(monitor::hasPDFName(GetParam().document), GetParam().pdf);
    // The copy stays in the document's folder; the last extension is cut off and "-potpisan.pdf"
    // put in its place, always in lower case.
    EXPECT_EQ(monitor::signedCopyPath(GetParam().document), GetParam().signedCopy);
}

// Only the last extension counts, in either case. So "v1.2.pdf" keeps its inner dot and becomes
// "v1.2-potpisan.pdf"; "ugovor.pdf.exe" is no PDF and loses just ".exe"; and a file called "pdf"
// has no extension at all, so its whole name is kept.
INSTANTIATE_TEST_SUITE_P(
    Documents, Names,
    ::testing::Values(
        NameCase{"Plain", "/tmp/a/ugovor.pdf", true, "/tmp/a/ugovor-potpisan.pdf"},
        NameCase{"UpperCase", "/tmp/a/UGOVOR.PDF", true, "/tmp/a/UGOVOR-potpisan.pdf"},
        NameCase{"Spaces", "/tmp/a/Ugovor o zakupu.pdf", true, "/tmp/a/Ugovor o zakupu-potpisan.pdf"},
        NameCase{"Dots", "/tmp/a/v1.2.pdf", true, "/tmp/a/v1.2-potpisan.pdf"},
        NameCase{"Text", "/tmp/a/ugovor.txt", false, "/tmp/a/ugovor-potpisan.pdf"},
        NameCase{"PDFInTheMiddle", "/tmp/a/ugovor.pdf.exe", false, "/tmp/a/ugovor.pdf-potpisan.pdf"},
        NameCase{"NoExtension", "/tmp/a/pdf", false, "/tmp/a/pdf-potpisan.pdf"}),
    [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace lumid::ui::panel
