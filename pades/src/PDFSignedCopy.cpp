/*
 * Produces the signed file from the original's bytes and a prepared update. The byte range is
 * filled in first, because it is itself hashed. Original and update are then written to a
 * temporary file while everything outside /Contents goes through the hash. The result is parsed
 * once as a PDF, the digest is handed to the CMS maker, and the hexadecimal answer is written into
 * the gap before the file gets its name. An exception on the way leaves the temporary file to
 * PDFOutputFile's destructor.
 */
#include "PDFSignedCopy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "PDFDocument.hpp"
#include "PDFErrors.hpp"
#include "PDFOutputFile.hpp"
#include "lumid/base/SHA256.hpp"
#include "lumid/base/UniqueFd.hpp"

namespace lumid::pades {

namespace {

// One mebibyte a piece, which is also how often progress is reported while the original is copied.
constexpr std::size_t copyBufferSize = 1 << 20;

ByteView bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Hashes what it is given and tells how far it got.
class CoveredBytes {
public:
    // `progress` is held by reference and must outlive this object.
    CoveredBytes(std::uint64_t total, const SigningProgress& progress) : total_(total), progress_(progress) {}

    // Pieces must come in file order, since the digest is over their concatenation. An empty
    // progress function is skipped.
    void add(std::string_view bytes) {
        hash_.update(bytesOf(bytes));
        done_ += bytes.size();
        if (progress_) progress_(done_, total_);
    }
    SHA256Digest digest() { return hash_.finish(); }

private:
    SHA256Stream hash_;
    std::uint64_t done_ = 0;
    std::uint64_t total_;
    const SigningProgress& progress_;
};

// Hashes and writes the same buffer, so the digest fits the copy even if the original changes
// while it is read.
void copyOriginal(int inputFd, std::uint64_t inputSize, PDFOutputFile& out, CoveredBytes& covered) {
    std::vector<char> buffer(copyBufferSize);
    for (std::uint64_t offset = 0; offset < inputSize;) {
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), inputSize - offset));
        const auto got = ::pread(inputFd, buffer.data(), wanted, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw errors::unreadable(errno);
        // Shorter than when its structure was read: someone is changing it.
        if (got == 0) throw errors::damaged();
        const std::string_view piece(buffer.data(), static_cast<std::size_t>(got));
        covered.add(piece);
        out.write(piece);
        offset += static_cast<std::uint64_t>(got);
    }
    // The loop notices a file that shrank; this notices one that grew, whose copy would be cut at
    // the old size.
    struct stat status {};
    if (::fstat(inputFd, &status) != 0) throw errors::unreadable(errno);
    if (static_cast<std::uint64_t>(status.st_size) != inputSize) throw errors::damaged();
}

}  // namespace

std::filesystem::path writeSignedCopy(int inputFd, std::uint64_t inputSize, std::string update,
                                      const SignaturePlaceholders& placeholders, const SignedOutput& output,
                                      const CMSMaker& makeCMS, const SigningProgress& progress) {
    // Placeholder offsets count from the start of the update; /ByteRange and writeAt need offsets
    // in the whole file.
    const auto contents = inputSize + placeholders.contents;
    const auto fileSize = inputSize + update.size();
    update.replace(placeholders.byteRange, placeholders.byteRangeWidth,
                   byteRangeText(contents, placeholders.contentsLength, fileSize, placeholders.byteRangeWidth));

    PDFOutputFile out(output);
    // The total leaves out /Contents, so progress ends exactly at it after the last piece.
    CoveredBytes covered(fileSize - placeholders.contentsLength, progress);
    copyOriginal(inputFd, inputSize, out, covered);
    const std::string_view text(update);
    // The two parts on either side of the /Contents string are hashed, its angle brackets being
    // left out too, as /ByteRange says.
    covered.add(text.substr(0, placeholders.contents));
    covered.add(text.substr(placeholders.contents + placeholders.contentsLength));
    out.write(text);
    // The copy must read as a whole: an earlier section the original's reading never needed may still
    // break the chain the update extends, and such a copy is refused rather than written.
    {
        // `out` is open for writing only, so reading needs a second descriptor. This comes before
        // makeCMS, so no signature is requested for a copy that cannot be read.
        const UniqueFd copy(::open(out.temporaryPath().c_str(), O_RDONLY | O_CLOEXEC));
        if (!copy) throw errors::outputNotWritable(errno);
        const PDFDocument reread(copy.get());
    }

    const auto digest = covered.digest();
    const auto cms = makeCMS(ByteView(digest));
    const auto hex = toHex(cms);
    // The two bytes taken off are the angle brackets.
    if (hex.size() > placeholders.contentsLength - 2) throw errors::signatureTooLarge();
    // One past the "<". A shorter CMS leaves the reserved zeros after it, and the string keeps its
    // length and closing bracket.
    out.writeAt(contents + 1, hex);
    return out.place();
}

}  // namespace lumid::pades
