#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "lumid/base/Bytes.hpp"

namespace lumid::pades {

// Where a visible signature stands: a page (from 1) and a rectangle in points from the page's lower
// left corner.
struct VisibleSignature {
    int page = 1;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// What the signature dictionary and its field say. Empty texts are left out.
struct SignatureFields {
    std::string reason;
    std::string location;
    std::string contactInfo;
    // Absent: the first free "Signature1", "Signature2", ...; a name already used is refused.
    std::optional<std::string> fieldName;
    // /M, and the date shown in a visible signature.
    std::chrono::system_clock::time_point signingTime = std::chrono::system_clock::now();
    // Absent: an invisible signature.
    std::optional<VisibleSignature> visible;
    // The name a visible signature shows.
    std::string signerName;
};

// Where the signed copy goes. It is written beside its final name and renamed into place; the
// original is never written.
struct SignedOutput {
    std::filesystem::path path;
    // False: when `path` is taken, " (2)", " (3)", ... is added before the extension instead.
    bool replaceExisting = false;
};

// The CMS SignedData (DER) over the SHA-256 of the bytes the signature covers.
using CMSMaker = std::function<Bytes(ByteView documentDigest)>;
// Bytes of the document hashed so far, of the total.
using SigningProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Appends a signature as an incremental update: the original bytes stay the signed copy's prefix.
// Throws PDFSigningError (nothing written) and passes on what `makeCMS` throws. Returns the path
// written.
std::filesystem::path signPDF(const std::filesystem::path& input, const SignedOutput& output,
                              const SignatureFields& fields, const CMSMaker& makeCMS,
                              const SigningProgress& progress = {});

}  // namespace lumid::pades
