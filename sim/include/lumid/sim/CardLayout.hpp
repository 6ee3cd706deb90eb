#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// Where the virtual card keeps its objects. The host finds them through the index and directory
// entries; tests and tools use these names instead of repeating the numbers.
namespace lumid::sim::layout {

inline constexpr std::array<std::uint8_t, 12> pkcs15AID{0xA0, 0x00, 0x00, 0x00, 0x63, 0x50,
                                                        0x4B, 0x43, 0x53, 0x2D, 0x31, 0x35};

// Identity applications 1 to 3 (SERID, SERIF, SERRP).
inline constexpr std::array<std::array<std::uint8_t, 11>, 3> identityAIDs{{
    {0xF3, 0x81, 0x00, 0x00, 0x02, 0x53, 0x45, 0x52, 0x49, 0x44, 0x01},
    {0xF3, 0x81, 0x00, 0x00, 0x02, 0x53, 0x45, 0x52, 0x49, 0x46, 0x01},
    {0xF3, 0x81, 0x00, 0x00, 0x02, 0x53, 0x45, 0x52, 0x52, 0x50, 0x01},
}};

// Identity files, selected by path inside the identity application.
inline constexpr std::uint16_t documentFile = 0x0F02;
inline constexpr std::uint16_t personalFile = 0x0F03;
inline constexpr std::uint16_t residenceFile = 0x0F04;
inline constexpr std::uint16_t photoFile = 0x0F06;
// Entry tag and length in front of the JPEG inside the photo file's content.
inline constexpr std::uint16_t photoTag = 1584;

// PKCS#15 application files, selected by file identifier.
inline constexpr std::uint16_t indexFile = 0x8FFF;
inline constexpr std::uint16_t authCertificateEntry = 0x7101;
inline constexpr std::uint16_t authKeyEntry = 0x7102;
inline constexpr std::uint16_t signCertificateEntry = 0x7103;
inline constexpr std::uint16_t signKeyEntry = 0x7104;
inline constexpr std::uint16_t pinEntry = 0x7105;  // class 3: readers skip it
inline constexpr std::uint16_t authCertificateFile = 0x7201;
inline constexpr std::uint16_t signCertificateFile = 0x7202;
inline constexpr std::uint16_t authKeyDescriptionFile = 0x7301;
inline constexpr std::uint16_t signKeyDescriptionFile = 0x7302;
inline constexpr std::uint16_t pinObjectFile = 0x7401;

// Private keys, named in MANAGE SECURITY ENVIRONMENT. The low byte doubles as the key-use flags:
// (low byte AND 0x0C) = 0x04 permits deciphering, which only the Auth key has.
inline constexpr std::uint16_t authKey = 0x6004;
inline constexpr std::uint16_t signKey = 0x6008;

// A deflated certificate file: 01 00, the DER length (little-endian), then the raw DEFLATE stream.
inline constexpr std::size_t compressedCertificateHeaderSize = 4;

// READ BINARY names offsets in 15 bits, so no byte of a larger file could be read.
inline constexpr std::size_t maxFileSize = 0x8000;

// The PIN's retry counter starts and is reset at this value.
inline constexpr int maxPINTries = 3;

}  // namespace lumid::sim::layout
