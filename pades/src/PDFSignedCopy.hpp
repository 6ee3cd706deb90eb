#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "PDFSignatureDictionary.hpp"
#include "lumid/pades/PDFSigner.hpp"

namespace lumid::pades {

// Writes the signed copy in one pass: the original's `inputSize` bytes, then `update` with its
// /ByteRange filled in, hashing all but /Contents; then `makeCMS` over the digest goes into /Contents
// and the file is put in place. On any failure nothing is left behind. Throws PDFSigningError
// (unreadable or damaged when the original cannot be read or changes size meanwhile, outputNotWritable,
// signatureTooLarge) and passes on what `makeCMS` throws.
std::filesystem::path writeSignedCopy(int inputFd, std::uint64_t inputSize, std::string update,
                                      const SignaturePlaceholders& placeholders, const SignedOutput& output,
                                      const CMSMaker& makeCMS, const SigningProgress& progress);

}  // namespace lumid::pades
