/*
 * Checks signed PDFs with outside programs and with OpenSSL's CMS parser, and reports each finding
 * as a GoogleTest result with the program's output attached. qpdf's library reads the signature
 * fields; from their values come the DER signature and the byte ranges that are handed to openssl,
 * and the signers' certificates that are added to a private copy of the NSS database for pdfsig.
 * Temporary directories hold the files passed to these programs. A failed check is returned as an
 * assertion failure, while a certutil command that fails throws.
 */
#include <openssl/cms.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "PDFTesting.hpp"
#include "Process.hpp"
#include "TemporaryDirectory.hpp"

namespace lumid::pades::testing {

namespace {

// Both output streams are included, as the programs differ in which one they use for their
// findings.
std::string commandFailure(const ProcessResult& result) {
    return "exit " + std::to_string(result.exitStatus) + "\n" + result.out + result.err;
}

std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The length is passed explicitly, since DER and PDF data contain zero bytes. The temporary stream
// closes at the end of the statement, so a program started afterwards finds the complete file.
void writeFile(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// `contents` is the decoded string with its zero padding still attached. `byteRange` holds offset,
// length, offset, length as read from the file.
struct Signature {
    std::string contents;
    std::vector<long long> byteRange;
};

// Walks a field and its /Kids. `seen` holds the indirect objects already visited, so a field
// listed twice counts once and a loop in /Kids ends. Direct objects have no number of their own
// and are not tracked.
void collectSignatures(QPDFObjectHandle field, std::set<QPDFObjGen>& seen, std::vector<Signature>& signatures) {
    if (!field.isDictionary() || (field.isIndirect() && !seen.insert(field.getObjGen()).second)) return;
    auto value = field.getKey("/V");
    // An unsigned signature field has no /V dictionary and is passed over. /FT is read from the
    // field itself, not inherited from a parent.
    if (field.getKey("/FT").isNameAndEquals("/Sig") && value.isDictionary()) {
        Signature signature{value.getKey("/Contents").getStringValue(), {}};
        for (auto& number : value.getKey("/ByteRange").getArrayAsVector()) {
            signature.byteRange.push_back(number.getIntValue());
        }
        signatures.push_back(std::move(signature));
    }
    if (auto kids = field.getKey("/Kids"); kids.isArray()) {
        for (const auto& kid : kids.getArrayAsVector()) collectSignatures(kid, seen, signatures);
    }
}

// The signed signature fields' values.
std::vector<Signature> signaturesOf(const std::filesystem::path& file) {
    QPDF pdf;
    pdf.processFile(file.c_str());
    std::set<QPDFObjGen> seen;
    std::vector<Signature> signatures;
    auto fields = pdf.getRoot().getKey("/AcroForm").getKey("/Fields");
    if (fields.isArray()) {
        for (const auto& field : fields.getArrayAsVector()) collectSignatures(field, seen, signatures);
    }
    // Callers index the four numbers without checking, so values with any other count are dropped
    // here.
    std::erase_if(signatures, [](const Signature& signature) { return signature.byteRange.size() != 4; });
    return signatures;
}

// The signature whose byte ranges reach furthest: the last one appended.
std::optional<Signature> lastSignature(const std::filesystem::path& file) {
    auto signatures = signaturesOf(file);
    if (signatures.empty()) return std::nullopt;
    // The end of a signature's coverage is its second offset plus its second length: [0 1000 50154
    // 49846] ends at 100000. A signature appended later covers a longer file, so the largest end
    // belongs to the newest, whatever the order in /Fields.
    return *std::ranges::max_element(signatures, {}, [](const Signature& signature) {
        return signature.byteRange[2] + signature.byteRange[3];
    });
}

// The DER encoding without the zeros that fill the rest of /Contents.
std::string withoutPadding(const std::string& contents) {
    // 0x30 is the tag of a DER SEQUENCE, the outermost element of a CMS structure. Anything else
    // is returned unchanged and left for the parser to reject.
    if (contents.size() < 4 || static_cast<unsigned char>(contents[0]) != 0x30) return contents;
    const auto first = static_cast<unsigned char>(contents[1]);
    std::size_t length = first;
    std::size_t header = 2;
    // The high bit marks the long form, where the low seven bits count the length bytes that
    // follow. For 30 82 12 34 the header is 2 + 2 = 4 bytes and the length 0x1234 = 4660, so 4664
    // bytes are kept.
    if (first & 0x80) {
        length = 0;
        header += first & 0x7F;
        for (std::size_t i = 2; i < header && i < contents.size(); ++i) {
            length = (length << 8) | static_cast<unsigned char>(contents[i]);
        }
    }
    // The cut follows the encoded length instead of stripping zeros from the end, because a
    // signature may itself end in a zero byte. The minimum covers contents shorter than their
    // header claims.
    return contents.substr(0, std::min(contents.size(), header + length));
}

using CMSPtr = std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)>;

CMSPtr parseCMS(const std::string& der) {
    // d2i_CMS_ContentInfo moves the pointer it is given, so it gets a local one. Input that can't
    // be parsed gives a null CMSPtr, which callers have to test.
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
    return {d2i_CMS_ContentInfo(nullptr, &bytes, static_cast<long>(der.size())), &CMS_ContentInfo_free};
}

::testing::AssertionResult hasExactlyCAdESAttributes(const std::string& der) {
    const auto cms = parseCMS(der);
    if (!cms) return ::testing::AssertionFailure() << "/Contents is not a CMS structure";
    // The list still belongs to `cms` and must not be freed here; it is valid only while `cms`
    // lives.
    auto* signers = CMS_get0_SignerInfos(cms.get());
    if (sk_CMS_SignerInfo_num(signers) != 1) return ::testing::AssertionFailure() << "not exactly one signer";
    auto* signer = sk_CMS_SignerInfo_value(signers, 0);
    // A multiset keeps duplicates, so an attribute that occurs twice fails the comparison as
    // surely as a missing or an extra one. The order of the attributes plays no part.
    std::multiset<int> attributes;
    for (int i = 0; i < CMS_signed_get_attr_count(signer); ++i) {
        attributes.insert(OBJ_obj2nid(X509_ATTRIBUTE_get0_object(CMS_signed_get_attr(signer, i))));
    }
    const std::multiset<int> expected{NID_pkcs9_contentType, NID_pkcs9_messageDigest,
                                      NID_id_smime_aa_signingCertificateV2};
    if (attributes != expected) {
        auto failure = ::testing::AssertionFailure() << "signed attributes:";
        for (const int nid : attributes) failure << " " << OBJ_nid2sn(nid);
        return failure;
    }
    return ::testing::AssertionSuccess();
}

// For steps that prepare a check. A failure here says nothing about the PDF under test, so it
// throws instead of giving an assertion result. The command needs at least two elements for the
// message.
void runOrThrow(const std::vector<std::string>& command) {
    if (const auto result = runProcess(command); result.exitStatus != 0) {
        throw std::runtime_error(command.front() + " " + command[1] + ": " + commandFailure(result));
    }
}

// The signers' certificates (DER, each once): only these, since adding a CA certificate the database
// already has would overwrite its trust.
std::set<std::string> signerCertificatesIn(const std::filesystem::path& file) {
    std::set<std::string> certificates;
    for (const auto& signature : signaturesOf(file)) {
        const auto cms = parseCMS(withoutPadding(signature.contents));
        // A value that isn't CMS is skipped here; this function only gathers certificates and
        // passes no judgement on the signature.
        if (!cms) continue;
        // CMS_get1_certs hands over references of its own, so the deleter has to release each
        // certificate along with the stack.
        const std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)> carried(
            CMS_get1_certs(cms.get()), [](STACK_OF(X509)* stack) { sk_X509_pop_free(stack, X509_free); });
        auto* signers = CMS_get0_SignerInfos(cms.get());
        // `carried` is null when the structure holds no certificates, and the loop then doesn't
        // run.
        for (int i = 0; carried && i < sk_X509_num(carried.get()); ++i) {
            auto* certificate = sk_X509_value(carried.get(), i);
            bool isSigner = false;
            for (int s = 0; s < sk_CMS_SignerInfo_num(signers); ++s) {
                // CMS_SignerInfo_cert_cmp returns 0 for a match, like strcmp. It compares the
                // identifier stored with the signer, so the order of the certificates doesn't
                // matter.
                isSigner = isSigner || CMS_SignerInfo_cert_cmp(sk_CMS_SignerInfo_value(signers, s), certificate) == 0;
            }
            if (!isSigner) continue;
            unsigned char* der = nullptr;
            const int length = i2d_X509(certificate, &der);
            // The bytes are copied into the set before the buffer that OpenSSL allocated is freed
            // below.
            if (length > 0) certificates.emplace(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
            OPENSSL_free(der);
        }
    }
    return certificates;
}

// Adds to a copy of the database, without any trust, the certificates that made the signatures.
// poppler 22.12 checks a certificate it knows only from a signature once per run: a second signature
// by the same signer reports "Unknown issue" unless the database has the certificate.
void addSignerCertificates(const std::filesystem::path& file, const std::filesystem::path& database) {
    int number = 0;
    for (const auto& der : signerCertificatesIn(file)) {
        const auto certificate = database / ("signer-" + std::to_string(++number) + ".der");
        writeFile(certificate, der);
        // The three empty fields of ",," give no trust for TLS, mail or code signing, so trust in
        // the signer can come only from the root through the chain. The running number keeps
        // nicknames and file names distinct.
        runOrThrow({"certutil", "-A", "-d", "sql:" + database.string(), "-n", "Signer " + std::to_string(number),
                    "-t", ",,", "-i", certificate.string()});
    }
}

// Counts matches that don't overlap, as the search goes on behind each one. `what` must not be
// empty, or the position would never advance.
std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
    return count;
}

}  // namespace

::testing::AssertionResult hasPrefix(const std::filesystem::path& signedFile, const std::filesystem::path& original) {
    std::ifstream signedIn(signedFile, std::ios::binary);
    std::ifstream originalIn(original, std::ios::binary);
    if (!signedIn || !originalIn) return ::testing::AssertionFailure() << "cannot open both files";
    // The files are compared in blocks of 1 MiB, so the memory used doesn't grow with their size.
    std::vector<char> a(1 << 20), b(1 << 20);
    std::uint64_t offset = 0;
    while (originalIn) {
        originalIn.read(b.data(), static_cast<std::streamsize>(b.size()));
        // The last read usually comes up short and sets the stream's fail state, but gcount still
        // tells how much arrived. That last piece is compared before the loop condition ends the
        // loop.
        const auto got = static_cast<std::size_t>(originalIn.gcount());
        signedIn.read(a.data(), static_cast<std::streamsize>(got));
        if (static_cast<std::size_t>(signedIn.gcount()) != got) {
            return ::testing::AssertionFailure() << "the signed copy is shorter than the original";
        }
        const auto mismatch = std::mismatch(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(got), a.begin());
        if (mismatch.first != b.begin() + static_cast<std::ptrdiff_t>(got)) {
            return ::testing::AssertionFailure() << "differs at byte " << offset + (mismatch.first - b.begin());
        }
        offset += got;
    }
    // A plain copy of the original would pass the comparison above; a signed one must also be
    // longer.
    if (std::filesystem::file_size(signedFile) <= offset) {
        return ::testing::AssertionFailure() << "nothing was appended";
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult pdfsigAllValid(const std::filesystem::path& file, const std::filesystem::path& nssDirectory,
                                          int count) {
    const TemporaryDirectory work("lumid-pdfsig");
    const auto database = work.path() / "nss";
    // The signers' certificates are added to a copy, so the caller's database stays as it was and
    // one check can't influence the next.
    std::filesystem::copy(nssDirectory, database, std::filesystem::copy_options::recursive);
    addSignerCertificates(file, database);
    const auto result = runProcess({"pdfsig", "-nssdir", "sql:" + database.string(), file.string()});
    if (result.exitStatus != 0) return ::testing::AssertionFailure() << "pdfsig: " << commandFailure(result);
    const auto& out = result.out;
    const auto failure = [&] { return ::testing::AssertionFailure() << "pdfsig said:\n" << out << result.err; };
    // All three phrases must occur exactly `count` times. Equal counts mean that no signature is
    // missing, invalid or untrusted, without matching the lines to each signature.
    if (occurrences(out, "Signature #") != static_cast<std::size_t>(count)) return failure() << "(count)";
    if (occurrences(out, "Signature Validation: Signature is Valid.") != static_cast<std::size_t>(count)) {
        return failure() << "(signature validity)";
    }
    if (occurrences(out, "Certificate Validation: Certificate is Trusted.") != static_cast<std::size_t>(count)) {
        return failure() << "(certificate trust)";
    }
    // Type and coverage are checked only in the block printed last. An earlier signature can't
    // cover the whole file, because the updates after it were added later.
    const auto last = out.substr(out.rfind("Signature #"));
    if (last.find("Signature Type: ETSI.CAdES.detached") == std::string::npos ||
        last.find("Total document signed") == std::string::npos) {
        return failure() << "(the last signature's type or coverage)";
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult cmsVerifies(const std::filesystem::path& file, const std::filesystem::path& caBundle) {
    const auto signature = lastSignature(file);
    if (!signature) return ::testing::AssertionFailure() << "no signature with a /ByteRange";
    const auto& range = signature->byteRange;
    const auto bytes = readFile(file);
    // The first range must start at 0, the second must end at the last byte, and the two may not
    // overlap. Bytes appended after the last signature therefore fail here, before openssl is run.
    if (range[0] != 0 || range[2] + range[3] != static_cast<long long>(bytes.size()) || range[1] > range[2]) {
        return ::testing::AssertionFailure() << "/ByteRange does not cover the file around /Contents";
    }
    const auto der = withoutPadding(signature->contents);
    const TemporaryDirectory work("lumid-cms-check");
    writeFile(work.path() / "signature.der", der);
    // The signed content is the two ranges joined, without the gap for /Contents. With [0 1000
    // 50154 49846] that is 1000 + 49846 = 50846 bytes.
    writeFile(work.path() / "content.bin", bytes.substr(0, static_cast<std::size_t>(range[1])) +
                                               bytes.substr(static_cast<std::size_t>(range[2]),
                                                            static_cast<std::size_t>(range[3])));
    // The signature is detached, so the content is given separately. -binary keeps openssl from
    // translating line ends, which would change the digest, and -purpose any lifts the demand for
    // a certificate made for mail.
    const auto result = runProcess({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in",
                                    (work.path() / "signature.der").string(), "-content",
                                    (work.path() / "content.bin").string(), "-CAfile", caBundle.string(), "-purpose",
                                    "any", "-out", "/dev/null"});
    if (result.exitStatus != 0) return ::testing::AssertionFailure() << "openssl cms -verify: " << commandFailure(result);
    // The attributes are looked at only after the signature has verified, so a failure from here
    // concerns the set of attributes or the number of signers.
    return hasExactlyCAdESAttributes(der);
}

::testing::AssertionResult qpdfCheckClean(const std::filesystem::path& file) {
    const auto result = runProcess({"qpdf", "--check", file.string()});
    // The word is looked for in both streams in addition to the exit status, so a file that qpdf
    // can read but complains about fails as well.
    if (result.exitStatus != 0 || result.out.find("WARNING") != std::string::npos ||
        result.err.find("WARNING") != std::string::npos) {
        return ::testing::AssertionFailure() << "qpdf --check: " << commandFailure(result);
    }
    return ::testing::AssertionSuccess();
}

std::filesystem::path nssDatabaseTrusting(const std::vector<std::filesystem::path>& caFiles,
                                          const std::filesystem::path& directory) {
    std::filesystem::create_directories(directory);
    const auto database = "sql:" + directory.string();
    // The empty password lets certutil and pdfsig use the database without prompting.
    runOrThrow({"certutil", "-N", "-d", database, "--empty-password"});
    int number = 0;
    for (const auto& ca : caFiles) {
        // The trust fields stand for TLS, mail and code signing in that order. C marks a trusted
        // CA for server certificates and T one for client certificates. The number gives each CA a
        // nickname of its own.
        std::vector<std::string> command{"certutil", "-A", "-d", database, "-n", "Test CA " + std::to_string(++number),
                                         "-t", "CT,C,C", "-i", ca.string()};
        // certutil expects DER unless -a announces the text form, so the first characters of the
        // file decide.
        if (readFile(ca).starts_with("-----BEGIN")) command.push_back("-a");
        runOrThrow(command);
    }
    // The plain directory is returned, without the "sql:" prefix that the NSS programs need;
    // whoever starts one adds it.
    return directory;
}

}  // namespace lumid::pades::testing
