#pragma once

#include <filesystem>

#include "lumid/base/UniqueFd.hpp"
#include "lumid/pades/PDFSigner.hpp"

namespace lumid::pades {

// The signed copy while it is written: a new file beside its final name, removed unless it is placed.
// Throws PDFSigningError (outputNotWritable) when it cannot be made, written or placed.
class PDFOutputFile {
public:
    explicit PDFOutputFile(const SignedOutput& output);
    ~PDFOutputFile();
    PDFOutputFile(const PDFOutputFile&) = delete;
    PDFOutputFile& operator=(const PDFOutputFile&) = delete;

    int fd() const { return fd_.get(); }
    void write(std::string_view bytes);
    void writeAt(std::uint64_t offset, std::string_view bytes);
    // Flushes it to the disk and gives it its name: the one asked for, replacing a file there only when
    // the output says so, else the first free "NAME (2).pdf", "NAME (3).pdf", ... Returns that name.
    std::filesystem::path place();
    // Where the copy is written until it is placed.
    const std::filesystem::path& temporaryPath() const { return temporary_; }

private:
    SignedOutput output_;
    std::filesystem::path temporary_;
    UniqueFd fd_;
    bool placed_ = false;
};

}  // namespace lumid::pades
