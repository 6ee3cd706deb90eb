#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

// Test PDFs of every cross-reference layout and the outside checks of a signed copy (poppler's pdfsig,
// openssl cms, qpdf --check), shared by the signing library's tests and the command line's.
namespace lumid::pades::testing {

enum class PDFKind {
    classicTable,
    xrefStreams,  // with object streams
    linearized,
    pdf20,
    hybrid,        // a table whose trailer points to a cross-reference stream (/XRefStm)
    earlierUpdate  // an incremental update already appended
};

// A valid two-page test PDF written with qpdf's library (hybrid and earlierUpdate built by hand on top).
// `paddingBytes` > 0 appends an update with a stream of that many bytes (for large files), written
// without holding it in memory.
std::filesystem::path makeTestPDF(PDFKind kind, const std::filesystem::path& file, std::uint64_t paddingBytes = 0);

// The signed copy starts with every byte of the original.
::testing::AssertionResult hasPrefix(const std::filesystem::path& signedFile, const std::filesystem::path& original);

// pdfsig (poppler) with the NSS database: every signature valid with a trusted certificate, `count` of
// them, the last ETSI.CAdES.detached covering the whole document.
::testing::AssertionResult pdfsigAllValid(const std::filesystem::path& file, const std::filesystem::path& nssDirectory,
                                          int count);

// openssl cms -verify of the last signature's /Contents over its /ByteRange bytes against `caBundle`
// (PEM), and its signed attributes are exactly contentType, messageDigest, signing-certificate-v2.
::testing::AssertionResult cmsVerifies(const std::filesystem::path& file, const std::filesystem::path& caBundle);

// qpdf --check finds neither errors nor warnings.
::testing::AssertionResult qpdfCheckClean(const std::filesystem::path& file);

// A new NSS database in `directory` that trusts `caFiles` (PEM or DER) for signing (certutil).
std::filesystem::path nssDatabaseTrusting(const std::vector<std::filesystem::path>& caFiles,
                                          const std::filesystem::path& directory);

}  // namespace lumid::pades::testing
