/*
 * Signs a PDF by appending an incremental update, so the original's bytes stay as they are at the
 * front of the copy. signPDF first checks what it can without parsing: rectangle, file type,
 * output path, header and tail. prepareUpdate then opens the document, builds the new objects and
 * turns them into text with blank placeholders. writeSignedCopy fills the blanks and puts the file
 * in place. One descriptor and the size taken from it serve all the steps, so they work on the
 * same file even if its path is replaced meanwhile.
 */
#include "lumid/pades/PDFSigner.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <set>
#include <string>

#include "IncrementalUpdate.hpp"
#include "PDFDocument.hpp"
#include "PDFErrors.hpp"
#include "PDFFileTail.hpp"
#include "PDFFormUpdate.hpp"
#include "PDFSignedCopy.hpp"
#include "lumid/base/UniqueFd.hpp"

namespace lumid::pades {

namespace {

// The header may follow some junk, as readers allow within the first kilobyte.
constexpr std::size_t headerWindow = 1024;

// An invisible signature has no rectangle to check.
void checkRectangle(const SignatureFields& fields) {
    if (!fields.visible) return;
    const auto& area = *fields.visible;
    // The sums are tested too, because two finite numbers can add up to infinity and the far
    // corner is written to /Rect.
    const bool finite = std::isfinite(area.x) && std::isfinite(area.y) && std::isfinite(area.width) &&
                        std::isfinite(area.height) && std::isfinite(area.x + area.width) &&
                        std::isfinite(area.y + area.height);
    if (!finite || area.width <= 0 || area.height <= 0 || area.x < 0 || area.y < 0) throw errors::badRectangle();
}

// Applies whether or not the output may replace an existing file.
void refuseOverwritingInput(const struct stat& input, const std::filesystem::path& inputPath,
                            const std::filesystem::path& output) {
    // Device and inode together identify a file, so a symbolic or hard link to the input is caught
    // as well. When stat fails, as for an output that does not exist yet, only the names are
    // compared.
    struct stat existing {};
    if (::stat(output.c_str(), &existing) == 0 && existing.st_dev == input.st_dev && existing.st_ino == input.st_ino) {
        throw errors::outputIsInput();
    }
    // And by name, in case the file at the input's path was replaced since it was opened.
    std::error_code inputError, outputError;
    // weakly_canonical accepts a path whose last parts do not exist, as is usual for the output.
    // If either path cannot be resolved, the comparison is skipped.
    const auto canonicalInput = std::filesystem::weakly_canonical(inputPath, inputError);
    const auto canonicalOutput = std::filesystem::weakly_canonical(output, outputError);
    if (!inputError && !outputError && canonicalInput == canonicalOutput) throw errors::outputIsInput();
}

// A requested name is refused when taken, not altered; only a name chosen here is numbered.
std::string chooseFieldName(const std::set<std::string>& taken, const std::optional<std::string>& requested) {
    if (requested) {
        if (taken.contains(*requested)) throw errors::fieldTaken(*requested);
        return *requested;
    }
    // Takes the lowest free number: with Signature1 and Signature3 taken, it gives Signature2. The
    // set is finite, so the loop ends.
    for (int number = 1;; ++number) {
        auto name = "Signature" + std::to_string(number);
        if (!taken.contains(name)) return name;
    }
}

// The offsets count from the start of `text`, including any line end put before the update.
struct PreparedUpdate {
    std::string text;
    SignaturePlaceholders placeholders;
};

// The update's text for the document open at `fd`, placeholders still blank.
PreparedUpdate prepareUpdate(int fd, std::uint64_t size, const PDFFileTail& tail, const SignatureFields& fields) {
    try {
        PDFDocument document(fd);
        const auto fieldName = chooseFieldName(document.fieldNames(), fields.fieldName);
        // An invisible signature's widget still needs a page to belong to, so it goes on the
        // first.
        const int pageNumber = fields.visible ? fields.visible->page : 1;
        const auto page = document.page(pageNumber);
        if (!page) throw errors::noSuchPage(pageNumber);

        const auto objects = makeSignatureObjects(document, *page, fields, fieldName);
        const auto trailer = document.trailerReferences();
        const UpdateTrailer updateTrailer{objects.added.nextNumber(), trailer.root, trailer.info, trailer.id,
                                          tail.startxref};
        // The original's last line is ended before anything is appended.
        const std::string lead = tail.endsWithEndOfLine ? "" : "\n";
        // Offsets in the cross-reference section count from the start of the file, so the writer
        // must know where its text will stand: in a file of 5000 bytes without a final line end,
        // at 5001.
        const auto update = writeIncrementalUpdate(allObjects(objects), updateTrailer, tail.lastSection,
                                                   size + lead.size());
        auto placeholders = findSignaturePlaceholders(update.text, update.objectOffsets.at(objects.signature));
        // The offsets were found in the text without `lead`; a placeholder at 300 there stands at
        // 301 once a line end is put before it.
        placeholders.byteRange += lead.size();
        placeholders.contents += lead.size();
        return {lead + update.text, placeholders};
    } catch (const PDFSigningError&) {
        // Passed on unchanged so that a precise refusal, such as a taken name or a missing page,
        // does not become "damaged" in the handler below.
        throw;
    } catch (const std::exception&) {
        // qpdf met damage in an object it read only now.
        throw errors::damaged();
    }
}

}  // namespace

std::filesystem::path signPDF(const std::filesystem::path& input, const SignedOutput& output,
                              const SignatureFields& fields, const CMSMaker& makeCMS,
                              const SigningProgress& progress) {
    // Needs no file, so a bad rectangle is refused before anything is opened.
    checkRectangle(fields);
    // Non-blocking, so that a FIFO given as the document does not hang the open.
    const UniqueFd fd(::open(input.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) throw errors::unreadable(errno);
    // Asked of the descriptor, not the path, so the answer is about the file that will be read.
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) throw errors::unreadable(errno);
    // open succeeds on directories and FIFOs too. fstat set no errno for them, so one that
    // describes the case is supplied.
    if (!S_ISREG(status.st_mode)) throw errors::unreadable(S_ISDIR(status.st_mode) ? EISDIR : EINVAL);
    refuseOverwritingInput(status, input, output.path);

    const auto size = static_cast<std::uint64_t>(status.st_size);
    // readFileAt returns fewer bytes for a short file, so a small or empty one is simply searched
    // as far as it goes.
    if (readFileAt(fd.get(), 0, headerWindow).find("%PDF-") == std::string::npos) throw errors::notPDF();
    const auto tail = readFileTail(fd.get(), size);
    auto update = prepareUpdate(fd.get(), size, tail, fields);
    // `size` is passed on so that the copy can tell whether the file changed after its structure
    // was read.
    return writeSignedCopy(fd.get(), size, std::move(update.text), update.placeholders, output, makeCMS, progress);
}

}  // namespace lumid::pades
