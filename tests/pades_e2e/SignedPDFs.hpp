#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "lumid/base/Bytes.hpp"
#include "lumid/base/SHA256.hpp"

// What the command line's PDF tests read from a signed copy and from the files a refused run must leave
// alone.
namespace lumid::pades_e2e {

// The CMS SignedData (DER, followed by the zeros that fill /Contents) of the signature appended last:
// the hexadecimal string its /ByteRange leaves out. Throws std::runtime_error when there is none.
Bytes lastSignatureContents(const std::filesystem::path& file);

// The signer's signature value and the RFC 3161 token (DER) of its signature-time-stamp attribute, empty
// when it has none. Throws std::runtime_error when `cms` is not a SignedData with one signer.
struct TimestampedValue {
    Bytes signatureValue;
    Bytes token;
};
TimestampedValue timestampedValue(ByteView cms);

// A file's content and modification time, to see that nothing touched it.
struct FileState {
    SHA256Digest digest{};
    std::filesystem::file_time_type modified;

    static FileState of(const std::filesystem::path& file);
    bool operator==(const FileState&) const = default;
};

// A grey picture pdftoppm -gray wrote (binary PGM, 8 bits), for where a page has ink.
struct GrayImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // row by row from the top, 0 black

    // Throws std::runtime_error when the file is no such picture.
    static GrayImage readPGM(const std::filesystem::path& file);
    // The pixels darker than mid-grey in columns [left, right) and rows [top, bottom).
    int darkPixels(int left, int top, int right, int bottom) const;
};

// The names in `directory`: a refused run adds none, not even a temporary file.
std::set<std::string> entriesOf(const std::filesystem::path& directory);

}  // namespace lumid::pades_e2e
