#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "PDFFileTail.hpp"

// The text of an incremental update: its objects, a cross-reference section of the form the document's
// last one has, the trailer, startxref and %%EOF.
namespace lumid::pades {

// An object the update writes: one of the document's, rewritten under its own number and generation,
// or a new one (generation 0).
struct UpdateObject {
    int number = 0;
    int generation = 0;
    std::string body;
};

struct UpdateTrailer {
    // The first number after the update's objects.
    int size = 0;
    // References and the /ID array as they stand in the document's trailer; empty ones are left out.
    std::string root;
    std::string info;
    std::string id;
    std::uint64_t previous = 0;
};

struct IncrementalUpdateText {
    std::string text;
    // Where each object begins in `text`, by number.
    std::map<int, std::size_t> objectOffsets;
};

// `start`: the file offset the text will be written at. Throws PDFSigningError (damaged) for files
// too large for a classic table's ten digits.
IncrementalUpdateText writeIncrementalUpdate(std::vector<UpdateObject> objects, const UpdateTrailer& trailer,
                                             CrossReferenceForm form, std::uint64_t start);

}  // namespace lumid::pades
