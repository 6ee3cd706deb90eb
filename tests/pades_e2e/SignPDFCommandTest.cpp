// lumid-cli sign-pdf through pcscd and the virtual card, the PIN on standard input: test PDFs of every
// layout (also ones already signed by Lumid and by poppler's pdfsig through Lumid's PKCS#11 module, and
// a 100 MB one) come out as incremental updates that pdfsig, openssl cms and qpdf accept; B-T signatures
// carry a token openssl ts verifies over the signature value; refused documents, PINs, outputs and a
// card taken out mid-way leave the input as it was and write nothing; the visible signature is rendered.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "LoopbackTSA.hpp"
#include "PDFTesting.hpp"
#include "SignedPDFs.hpp"
#include "TemporaryHome.hpp"
#include "VirtualReader.hpp"

namespace lumid::pades_e2e {
namespace {

namespace fs = std::filesystem;
namespace checks = pades::testing;
using checks::PDFKind;

const std::string rightPIN = "1234";
constexpr std::uint64_t megabyte = 1024 * 1024;

void writeBytes(const fs::path& file, const Bytes& bytes) {
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// The CAs the virtual card's certificates chain to (the build's test CA, which lumid-cli also builds
// the chain from), for the validators: a PEM bundle and an NSS database trusting them. Made once per
// test program.
struct Trust {
    fs::path bundle;
    fs::path nssDatabase;
};

const Trust& trust() {
    static const Trust made = [] {
        const fs::path directory = e2e::workDirectory / "trust";
        fs::remove_all(directory);
        const fs::path exported = e2e::exportedCertificates(nlohmann::json::object(), directory / "ca");
        Trust trust{directory / "cas.pem", directory / "nssdb"};
        std::ofstream(trust.bundle) << readText(exported / "root.pem") << readText(exported / "intermediate.pem");
        checks::nssDatabaseTrusting({exported / "root.pem", exported / "intermediate.pem"}, trust.nssDatabase);
        return trust;
    }();
    return made;
}

::testing::AssertionResult tokenVerifies(const fs::path& signedFile, const fs::path& tsaCA, const fs::path& work) {
    const auto value = timestampedValue(lastSignatureContents(signedFile));
    if (value.token.empty()) return ::testing::AssertionFailure() << "no signature-time-stamp attribute";
    writeBytes(work / "signature-value.bin", value.signatureValue);
    writeBytes(work / "token.der", value.token);
    const auto verified = runProcess({"openssl", "ts", "-verify", "-data", (work / "signature-value.bin").string(),
                                      "-in", (work / "token.der").string(), "-token_in", "-CAfile", tsaCA.string()});
    if (verified.exitStatus != 0) {
        return ::testing::AssertionFailure() << "openssl ts -verify: " << verified.out << verified.err;
    }
    return ::testing::AssertionSuccess();
}

class SignPDFCommand : public e2e::RealStack {
protected:
    // lumid-cli sign-pdf ARGS on the test reader, `input` on standard input (the PIN).
    static ProcessResult signPDF(const std::vector<std::string>& args, const std::string& input = rightPIN + "\n") {
        std::vector<std::string> command{LUMID_CLI_PATH, "sign-pdf"};
        command.insert(command.end(), args.begin(), args.end());
        command.insert(command.end(), {"--reader", e2e::readerName});
        return runProcess(command, {}, input);
    }

    // Signs `input` into `output` and expects it to succeed.
    static void signInto(const fs::path& input, const fs::path& output, const std::vector<std::string>& options = {}) {
        std::vector<std::string> args{input.string(), "--out", output.string()};
        args.insert(args.end(), options.begin(), options.end());
        const auto result = signPDF(args);
        ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
        EXPECT_EQ(result.out, output.string() + "\n");
    }

    static void expectValid(const fs::path& signedFile, const fs::path& original, int signatures) {
        EXPECT_TRUE(checks::hasPrefix(signedFile, original));
        EXPECT_TRUE(checks::pdfsigAllValid(signedFile, trust().nssDatabase, signatures));
        EXPECT_TRUE(checks::cmsVerifies(signedFile, trust().bundle));
        EXPECT_TRUE(checks::qpdfCheckClean(signedFile));
    }

    int triesLeft() const {
        const auto tries = runProcess({LUMID_CLI_PATH, "tries", "--reader", e2e::readerName});
        EXPECT_EQ(tries.exitStatus, 0) << tries.out << tries.err;
        return nlohmann::json::parse(tries.out).at("pinTriesLeft").get<int>();
    }

    // Signs `original` with poppler's pdfsig through Lumid's PKCS#11 module, registered in an NSS
    // database of its own, with the card's Sign certificate (adbe.pkcs7.detached: poppler 22.12 adds no
    // ETSI signatures).
    fs::path signedByPdfsig(const fs::path& original) const {
        const fs::path database = files_.path() / "pdfsig-nssdb";
        fs::create_directories(database);
        const std::string nssdir = "sql:" + database.string();
        const auto created = runProcess({"certutil", "-N", "-d", nssdir, "--empty-password"});
        EXPECT_EQ(created.exitStatus, 0) << created.out << created.err;
        const auto added =
            runProcess({"modutil", "-dbdir", nssdir, "-add", "lumid", "-libfile", LUMID_PKCS11_MODULE, "-force"});
        EXPECT_EQ(added.exitStatus, 0) << added.out << added.err;
        // The module's token needs the PIN before NSS lists its certificates.
        const auto nicks = runProcess({"pdfsig", "-nssdir", nssdir, "-nss-pwd", rightPIN, "-list-nicks"});
        const auto lines = linesOf(nicks.out);
        const auto sign = std::find_if(lines.begin(), lines.end(),
                                       [](const std::string& line) { return line.ends_with(" Sign"); });
        if (sign == lines.end()) {
            ADD_FAILURE() << "pdfsig sees no Sign certificate on the card:\n" << nicks.out << nicks.err;
            return original;
        }
        const fs::path output = files_.path() / "signed-by-pdfsig.pdf";
        const auto signedByPoppler =
            runProcess({"pdfsig", "-nssdir", nssdir, "-nss-pwd", rightPIN, "-add-signature", "-nick", *sign, "-kpw",
                        rightPIN, original.string(), output.string()});
        EXPECT_EQ(signedByPoppler.exitStatus, 0) << signedByPoppler.out << signedByPoppler.err;
        return output;
    }

    // The CLI reads the timestamp setting from this home's configuration.
    TemporaryHome home_;
    TemporaryDirectory files_{"lumid-sign-pdf"};
};

// What the document had before Lumid signed it.
enum class Earlier { nothing, lumid, pdfsig };

struct LayoutCase {
    const char* name;
    PDFKind kind;
    std::uint64_t padding;
    Earlier earlier;
};

class EveryLayout : public SignPDFCommand, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(EveryLayout, SignsAsAnIncrementalUpdateTheValidatorsAccept) {
    const LayoutCase& row = GetParam();
    insertVirtualCard();
    fs::path original = checks::makeTestPDF(row.kind, files_.path() / "original.pdf", row.padding);
    int signatures = 1;
    if (row.earlier == Earlier::lumid) {
        const fs::path first = files_.path() / "signed-once.pdf";
        ASSERT_NO_FATAL_FAILURE(signInto(original, first));
        original = first;
        ++signatures;
    } else if (row.earlier == Earlier::pdfsig) {
        original = signedByPdfsig(original);
        ASSERT_FALSE(HasFailure());
        ++signatures;
    }
    const fs::path output = files_.path() / "signed.pdf";
    ASSERT_NO_FATAL_FAILURE(signInto(original, output));
    expectValid(output, original, signatures);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, EveryLayout,
    ::testing::Values(LayoutCase{"ClassicTable", PDFKind::classicTable, 0, Earlier::nothing},
                      LayoutCase{"XrefStreamsWithObjectStreams", PDFKind::xrefStreams, 0, Earlier::nothing},
                      LayoutCase{"Linearized", PDFKind::linearized, 0, Earlier::nothing},
                      LayoutCase{"PDF20", PDFKind::pdf20, 0, Earlier::nothing},
                      LayoutCase{"Hybrid", PDFKind::hybrid, 0, Earlier::nothing},
                      LayoutCase{"EarlierUpdate", PDFKind::earlierUpdate, 0, Earlier::nothing},
                      LayoutCase{"SignedByLumid", PDFKind::classicTable, 0, Earlier::lumid},
                      LayoutCase{"SignedByPdfsigThroughTheModule", PDFKind::classicTable, 0, Earlier::pdfsig},
                      LayoutCase{"HundredMegabytes", PDFKind::xrefStreams, 100 * megabyte, Earlier::nothing}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

class Timestamps : public SignPDFCommand {
protected:
    testpki::LoopbackTSA tsa_{files_.path() / "tsa"};
};

TEST_F(Timestamps, FromTheOptionCarriesATokenOverTheSignatureValue) {
    insertVirtualCard();
    const auto original = checks::makeTestPDF(PDFKind::classicTable, files_.path() / "original.pdf");
    const auto output = files_.path() / "signed.pdf";
    ASSERT_NO_FATAL_FAILURE(signInto(original, output, {"--timestamp-url", tsa_.url()}));
    EXPECT_EQ(tsa_.requests(), 1);
    expectValid(output, original, 1);
    EXPECT_TRUE(tokenVerifies(output, tsa_.caFile(), files_.path()));
}

TEST_F(Timestamps, FromTheUsersSetting) {
    insertVirtualCard();
    writeText(home_.path() / ".config" / "lumid" / "lumid.conf", "[General]\ntimestampAuthority=" + tsa_.url() + "\n");
    const auto original = checks::makeTestPDF(PDFKind::pdf20, files_.path() / "original.pdf");
    const auto output = files_.path() / "signed.pdf";
    ASSERT_NO_FATAL_FAILURE(signInto(original, output));
    EXPECT_EQ(tsa_.requests(), 1);
    expectValid(output, original, 1);
    EXPECT_TRUE(tokenVerifies(output, tsa_.caFile(), files_.path()));
}

TEST_F(Timestamps, WithoutAddressNone) {
    insertVirtualCard();
    const auto original = checks::makeTestPDF(PDFKind::classicTable, files_.path() / "original.pdf");
    const auto output = files_.path() / "signed.pdf";
    ASSERT_NO_FATAL_FAILURE(signInto(original, output));
    EXPECT_EQ(tsa_.requests(), 0);
    EXPECT_TRUE(timestampedValue(lastSignatureContents(output)).token.empty());
}

// A refused run: its exit status and what standard error says, and neither the input nor its
// directory changed.
struct RefusalCase {
    const char* name;
    // Makes the input in the directory.
    std::function<fs::path(const fs::path& directory)> input;
    // Where the signed copy would go, relative to the directory.
    std::string output;
    std::vector<std::string> options;
    std::string pinInput;
    std::optional<testpki::LoopbackTSA::Mode> timestampAuthority;
    int status;
    std::string message;  // a line of standard error starts with it
    nlohmann::json profile = nlohmann::json::object();  // the virtual card's
};

fs::path classicPDF(const fs::path& directory) {
    return checks::makeTestPDF(PDFKind::classicTable, directory / "input.pdf");
}

fs::path textFile(const fs::path& directory) {
    writeText(directory / "input.pdf", "Ovo je obična tekstualna datoteka, ne PDF.\n");
    return directory / "input.pdf";
}

fs::path encryptedPDF(const fs::path& directory) {
    const auto plain = checks::makeTestPDF(PDFKind::classicTable, directory / "plain.pdf");
    const auto encrypted = runProcess({"qpdf", "--encrypt", "korisnik", "vlasnik", "256", "--", plain.string(),
                                       (directory / "input.pdf").string()});
    if (encrypted.exitStatus != 0) throw std::runtime_error("qpdf --encrypt: " + encrypted.err);
    return directory / "input.pdf";
}

// A PDF header and an end marker with nothing readable between them.
fs::path damagedPDF(const fs::path& directory) {
    writeText(directory / "input.pdf", "%PDF-1.7\n" + std::string(4096, '#') + "\nstartxref\n999999\n%%EOF\n");
    return directory / "input.pdf";
}

// A path whose directory is a regular file: no one can write there, not even root.
const std::string underAFile = "input.pdf/signed.pdf";
const std::string notSigned = "Dokument nije potpisan: ";

class Refusals : public SignPDFCommand, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusals, WriteNothingAndLeaveTheInputAlone) {
    const RefusalCase& row = GetParam();
    insertVirtualCard(row.profile);
    const fs::path directory = files_.path() / "documents";
    fs::create_directories(directory);
    const fs::path input = row.input(directory);
    std::optional<testpki::LoopbackTSA> tsa;
    std::vector<std::string> args{input.string(), "--out", (directory / row.output).string()};
    args.insert(args.end(), row.options.begin(), row.options.end());
    if (row.timestampAuthority) {
        tsa.emplace(files_.path() / "tsa");
        tsa->setMode(*row.timestampAuthority);
        args.insert(args.end(), {"--timestamp-url", tsa->url()});
    }
    const auto entriesBefore = entriesOf(directory);
    const auto inputBefore = FileState::of(input);

    const auto result = signPDF(args, row.pinInput);
    EXPECT_EQ(result.exitStatus, row.status) << result.out << result.err;
    EXPECT_EQ(result.out, "");
    const auto lines = linesOf(result.err);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const std::string& line) { return line.starts_with(row.message); }))
        << row.message << "\n" << result.err;
    EXPECT_EQ(entriesOf(directory), entriesBefore);
    EXPECT_TRUE(FileState::of(input) == inputBefore) << "the input changed";
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, Refusals,
    ::testing::Values(
        RefusalCase{"NotAPDF", textFile, "signed.pdf", {}, "1234\n", std::nullopt, 6,
                    notSigned + "Datoteka nije PDF dokument."},
        RefusalCase{"Encrypted", encryptedPDF, "signed.pdf", {}, "1234\n", std::nullopt, 6,
                    notSigned + "Dokument je šifrovan; šifrovani dokumenti se ne mogu potpisati."},
        RefusalCase{"Damaged", damagedPDF, "signed.pdf", {}, "1234\n", std::nullopt, 6,
                    notSigned + "Dokument je oštećen i ne može se potpisati."},
        RefusalCase{"WrongPIN", classicPDF, "signed.pdf", {}, "1111\n", std::nullopt, 1,
                    "Pogrešan PIN. Preostalo pokušaja: 2."},
        RefusalCase{"PINFormat", classicPDF, "signed.pdf", {}, "12\n", std::nullopt, 1,
                    "PIN mora imati od 4 do 8 cifara."},
        RefusalCase{"NoPIN", classicPDF, "signed.pdf", {}, "", std::nullopt, 64, "PIN nije unet."},
        RefusalCase{"OutputNotWritable", classicPDF, underAFile, {}, "1234\n", std::nullopt, 6,
                    notSigned + "Potpisani dokument se ne može sačuvati: "},
        RefusalCase{"OutputIsTheInput", classicPDF, "input.pdf", {}, "1234\n", std::nullopt, 6,
                    notSigned + "Potpisani dokument se ne čuva preko originala"},
        RefusalCase{"NoSuchPage", classicPDF, "signed.pdf", {"--visible", "3,50,50,220,70"}, "1234\n", std::nullopt, 6,
                    notSigned + "Dokument nema stranu 3."},
        RefusalCase{"TimestampAuthorityFails", classicPDF, "signed.pdf", {}, "1234\n",
                    testpki::LoopbackTSA::Mode::httpError, 6, notSigned + "Vremenski žig nije dobijen: "},
        RefusalCase{"TimestampForAnotherRequest", classicPDF, "signed.pdf", {}, "1234\n",
                    testpki::LoopbackTSA::Mode::otherRequest, 6, notSigned + "Vremenski žig nije dobijen: "},
        RefusalCase{"BlockedPIN", classicPDF, "signed.pdf", {}, "1234\n", std::nullopt, 1,
                    "PIN je blokiran. Deblokada se radi u policijskoj upravi.", {{"triesLeft", 0}}},
        RefusalCase{"ExpiredSigningCertificate", classicPDF, "signed.pdf", {}, "1234\n", std::nullopt, 6,
                    notSigned + "Sertifikat za potpisivanje je istekao ",
                    {{"certificates", {{"sign", {{"notBefore", "2015-02-01"}, {"notAfter", "2020-02-01"}}}}}}},
        RefusalCase{"NoSigningCertificate", classicPDF, "signed.pdf", {}, "1234\n", std::nullopt, 6,
                    notSigned + "Na kartici nema sertifikata za potpisivanje.", {{"certificates", {{"sign", nullptr}}}}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(SignPDFCommand, ARightPINAfterAWrongOneRestoresTheTries) {
    insertVirtualCard();
    const auto original = checks::makeTestPDF(PDFKind::classicTable, files_.path() / "original.pdf");
    const auto output = files_.path() / "signed.pdf";
    const auto refused = signPDF({original.string(), "--out", output.string()}, "4321\n");
    EXPECT_EQ(refused.exitStatus, 1) << refused.err;
    EXPECT_EQ(triesLeft(), 2);
    ASSERT_NO_FATAL_FAILURE(signInto(original, output));
    EXPECT_EQ(triesLeft(), 3);
    expectValid(output, original, 1);
}

TEST_F(SignPDFCommand, CardTakenOutWhileTheDocumentIsHashedLeavesNothing) {
    insertVirtualCard();
    const fs::path directory = files_.path() / "documents";
    fs::create_directories(directory);
    // Large enough that reading and hashing it outlasts taking the card out many times over.
    const auto input = checks::makeTestPDF(PDFKind::classicTable, directory / "input.pdf", 300 * megabyte);
    const auto entriesBefore = entriesOf(directory);
    const auto inputBefore = FileState::of(input);

    auto running = std::async(std::launch::async, [&] {
        return signPDF({input.string(), "--out", (directory / "signed.pdf").string()});
    });
    // The card is taken out once the signed copy's temporary file appears: the PIN is verified by then
    // and the document is being copied and hashed, so the card has not signed yet.
    bool tookOut = false;
    while (running.wait_for(std::chrono::milliseconds(1)) == std::future_status::timeout) {
        if (entriesOf(directory) != entriesBefore) {
            vcard_->signal(SIGUSR1);
            tookOut = true;
            break;
        }
    }
    const auto result = running.get();
    ASSERT_TRUE(tookOut) << "the command ended before it wrote anything:\n" << result.out << result.err;
    EXPECT_EQ(result.exitStatus, 2) << result.out << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with("Veza sa karticom je prekinuta: ")) << result.err;
    EXPECT_EQ(entriesOf(directory), entriesBefore);
    EXPECT_TRUE(FileState::of(input) == inputBefore) << "the input changed";
}

TEST_F(SignPDFCommand, VisibleSignatureRendered) {
    insertVirtualCard();
    const auto original = checks::makeTestPDF(PDFKind::classicTable, files_.path() / "original.pdf");
    const auto output = files_.path() / "signed.pdf";
    ASSERT_NO_FATAL_FAILURE(signInto(original, output,
                                     {"--visible", "1,50,50,220,70", "--reason", "Saglasan sa sadržajem",
                                      "--location", "Beograd"}));
    expectValid(output, original, 1);
    // A picture to look at, and a grey one at 72 dpi (a pixel per point) to find the ink in.
    fs::create_directories(LUMID_RENDER_DIR);
    const fs::path render = fs::path(LUMID_RENDER_DIR) / "visible-signature";
    const auto rendered = runProcess({"pdftoppm", "-png", "-r", "110", "-f", "1", "-l", "1", "-singlefile",
                                      output.string(), render.string()});
    ASSERT_EQ(rendered.exitStatus, 0) << rendered.err;
    const fs::path gray = files_.path() / "page";
    const auto grayRendered = runProcess(
        {"pdftoppm", "-gray", "-r", "72", "-f", "1", "-l", "1", "-singlefile", output.string(), gray.string()});
    ASSERT_EQ(grayRendered.exitStatus, 0) << grayRendered.err;
    const auto page = GrayImage::readPGM(gray.string() + ".pgm");
    ASSERT_EQ(page.height, 842);
    // The rectangle 50,50 220 x 70 from the lower left corner is rows 722 to 792 from the top.
    EXPECT_GT(page.darkPixels(52, 724, 268, 790), 300) << "no signature text in the rectangle";
    EXPECT_EQ(page.darkPixels(0, 600, 595, 718), 0) << "ink above the rectangle";
    EXPECT_EQ(page.darkPixels(274, 600, 595, 842), 0) << "ink right of the rectangle";
    EXPECT_EQ(page.darkPixels(0, 796, 595, 842), 0) << "ink below the rectangle";
}

}  // namespace
}  // namespace lumid::pades_e2e
