#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lumid/pades/PDFSigner.hpp"

// The signature dictionary with room for what is known only once the file is written: /ByteRange and
// the CMS in /Contents.
namespace lumid::pades {

// Enough for a 4096-bit key's signature, a chain of three certificates and an RFC 3161 token.
inline constexpr std::size_t reservedSignatureBytes = 24576;

// The /Type /Sig dictionary: /ByteRange and /Contents placeholders first, then /M and the non-empty
// texts of `fields`.
std::string signatureDictionary(const SignatureFields& fields);

// Where the placeholders stand in a written update, found from the signature object's offset.
struct SignaturePlaceholders {
    // The blank space inside /ByteRange's brackets.
    std::size_t byteRange = 0;
    std::size_t byteRangeWidth = 0;
    // The hexadecimal string /Contents, with its angle brackets: what the signature does not cover.
    std::size_t contents = 0;
    std::size_t contentsLength = 0;
};
SignaturePlaceholders findSignaturePlaceholders(std::string_view update, std::size_t signatureObject);

// The /ByteRange numbers for a file of `fileSize` bytes whose /Contents spans [contents, contents+length),
// padded with spaces to `width`.
std::string byteRangeText(std::uint64_t contents, std::uint64_t contentsLength, std::uint64_t fileSize,
                          std::size_t width);

}  // namespace lumid::pades
