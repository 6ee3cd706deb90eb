#pragma once

#include <cstdint>
#include <string>

// What the end of the file says, read by hand since qpdf does not tell: where the last cross-reference
// section is and of which form, which decides the form of the section an update appends.
namespace lumid::pades {

enum class CrossReferenceForm { table, stream };

struct PDFFileTail {
    // The final startxref's value: the update's /Prev.
    std::uint64_t startxref = 0;
    CrossReferenceForm lastSection = CrossReferenceForm::table;
    bool endsWithEndOfLine = false;
};

// Up to `length` bytes from `offset` of the open file (fewer at its end). Throws PDFSigningError
// (unreadable) on a read error.
std::string readFileAt(int fd, std::uint64_t offset, std::size_t length);

// Throws PDFSigningError (damaged) when there is no startxref or it points at no cross-reference section.
PDFFileTail readFileTail(int fd, std::uint64_t size);

}  // namespace lumid::pades
