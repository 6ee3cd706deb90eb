#pragma once

#include <filesystem>
#include <set>
#include <string>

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

// The names in `directory`: a refused run adds none, not even a temporary file.
std::set<std::string> entriesOf(const std::filesystem::path& directory);

}  // namespace lumid::pades_e2e
