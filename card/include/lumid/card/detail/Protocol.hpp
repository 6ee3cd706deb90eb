#pragma once

// Building blocks of SerbianIDCard, public only so that tests can reach them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

#include "lumid/base/Bytes.hpp"
#include "lumid/card/CardCertificate.hpp"
#include "lumid/card/SerbianIDCard.hpp"
#include "lumid/card/SmartCard.hpp"

namespace lumid::card::detail {

// Instruction bytes of the commands the card understands.
inline constexpr std::uint8_t insSelect = 0xA4;
inline constexpr std::uint8_t insReadBinary = 0xB0;
inline constexpr std::uint8_t insVerify = 0x20;
inline constexpr std::uint8_t insChangeReferenceData = 0x24;
inline constexpr std::uint8_t insManageSecurityEnvironment = 0x22;
inline constexpr std::uint8_t insPerformSecurityOperation = 0x2A;

// The PKCS#15 index of directory entry files.
inline constexpr FileID certificateIndexFID{0x8F, 0xFF};

// A decompressed certificate is a few kilobytes; anything larger than this is not a certificate, and
// the cap keeps a deflate bomb from exhausting memory.
inline constexpr std::size_t maxInflatedSize = std::size_t{1} << 20;

// Throws unless `response` is 0x9000: 0x6982 and 0x6985 become `authenticationNeeded`, anything else
// `status` with `context`.
void requireSuccess(const APDUResponse& response, const char* context);

// Runs `operation` for callers that carry on without its result: a failure on the card (IDCardError) or
// on the way there (TransmissionError) gives nothing, or false for an operation without result.
template <class Operation>
auto attempt(Operation&& operation) {
    using Result = std::invoke_result_t<Operation>;
    try {
        if constexpr (std::is_void_v<Result>) {
            std::forward<Operation>(operation)();
            return true;
        } else {
            return std::optional<Result>{std::forward<Operation>(operation)()};
        }
    } catch (const IDCardError&) {
    } catch (const TransmissionError&) {
    }
    if constexpr (std::is_void_v<Result>) {
        return false;
    } else {
        return std::optional<Result>{};
    }
}

// SELECT with the given P1; returns the file size announced in the answer, if any.
std::optional<std::uint16_t> selectFile(SmartCard& card, ByteView identifier, std::uint8_t p1);

// READ BINARY from `offset` until `length` bytes are read or the card answers 0x9000 without data,
// whichever comes first; never returns more than `length` bytes. Status words are mapped as by
// `requireSuccess` with `context`.
Bytes readBinary(SmartCard& card, std::size_t offset, std::size_t length, const char* context);

// Reads identity file 0F `fileNumber` of the selected identity application, without its header.
Bytes readEIDFile(SmartCard& card, std::uint8_t fileNumber);

// One PKCS#15 directory entry.
struct Meta {
    std::uint8_t cls = 0;  // 1 certificate, 2 key description, 3 other
    FileID fileName{};     // the content file
    Bytes id;              // 20 bytes shared by a certificate and its key description

    bool operator==(const Meta&) const = default;
};

// One key description.
struct PublicKeyInfo {
    Bytes id;
    Bytes privateKeyFID;
    int modulusLength = 0;  // bytes
    bool canDecrypt = false;

    bool operator==(const PublicKeyInfo&) const = default;
};

Meta parseMeta(ByteView entry);
PublicKeyInfo parsePublicKeyInfo(ByteView description, const Bytes& id);

// The certificate held by a certificate file, stored either as DER or as raw DEFLATE behind a short
// header; nothing when neither yields a certificate. Bytes after the certificate (file padding) are
// not part of the result.
std::optional<Bytes> decodeCertificate(ByteView file);

// Decodes a raw DEFLATE stream (no zlib header or trailer). A stream cut short yields what it
// produced; an invalid stream, or one inflating beyond `maxInflatedSize`, yields nothing.
std::optional<Bytes> inflateRaw(ByteView input);

// `der` parsed as exactly one X.509 certificate (no trailing bytes), or nullptr.
openssl::X509Ptr parseCertificate(ByteView der);

// The encoding of the X.509 certificate that `bytes` start with, without what follows it; nothing when
// they do not start with one.
std::optional<Bytes> leadingCertificate(ByteView bytes);

}  // namespace lumid::card::detail
