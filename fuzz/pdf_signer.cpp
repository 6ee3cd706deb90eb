// A document given for signing: refused with its reason, or signed so that the original is the signed
// copy's prefix and qpdf opens the result as it is, without reconstructing anything.

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// The signer's own qpdf reader, which refuses what would need reconstruction; qpdf's headers do not
// compile here with clang in C++20.
#include "../pades/src/PDFDocument.hpp"
#include "lumid/base/UniqueFd.hpp"
#include "lumid/pades/PDFSigner.hpp"
#include "lumid/pades/PDFSigningError.hpp"

namespace {

// One directory per fuzzing process, removed at its end.
struct WorkDirectory {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("lumid-fuzz-pdf-signer-" + std::to_string(::getpid()));
    WorkDirectory() { std::filesystem::create_directories(path); }
    ~WorkDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const WorkDirectory work;
    const auto input = work.path / "input.pdf";
    const auto output = work.path / "signed.pdf";
    const std::string original(reinterpret_cast<const char*>(data), size);
    std::ofstream(input, std::ios::binary).write(original.data(), static_cast<std::streamsize>(original.size()));

    // Any bytes will do: nothing here checks the signature itself.
    const lumid::Bytes fakeCMS{0x30, 0x03, 0x02, 0x01, 0x01};
    try {
        lumid::pades::signPDF(input, {output, true}, {}, [&](lumid::ByteView) { return fakeCMS; });
    } catch (const lumid::pades::PDFSigningError&) {
        // Refused with its reason; nothing was written.
        if (std::filesystem::exists(output)) std::abort();
        return 0;
    }
    if (!readFile(output).starts_with(original)) std::abort();
    try {
        const lumid::UniqueFd fd(::open(output.c_str(), O_RDONLY | O_CLOEXEC));
        lumid::pades::PDFDocument reopened(fd.get());
    } catch (...) {
        std::abort();
    }
    std::filesystem::remove(output);
    return 0;
}
