#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lumid/base/Bytes.hpp"

namespace lumid::certinfo {

// The facts of one X.509 certificate that the signing service writes on the wire and into
// signatures, computed from the DER itself so every character is ours.
struct CertificateInfo {
    // One attribute type and value of a distinguished name.
    struct Attribute {
        std::string oid;  // dotted decimal
        std::uint8_t tag = 0;
        Bytes value;    // contents octets of the value element
        Bytes encoded;  // the whole value element
        bool operator==(const Attribute&) const = default;
    };
    using RDN = std::vector<Attribute>;

    std::string serialNumber;   // unsigned decimal
    std::string issuerRFC2253;  // RFC 2253 form
    std::string subjectJava;    // "CN=..., O=..., C=..." form
    std::chrono::sys_seconds notBefore;
    std::chrono::sys_seconds notAfter;

    bool operator==(const CertificateInfo&) const = default;

    // The summary of a certificate, or nothing when the bytes are not a certificate of the expected shape.
    static std::optional<CertificateInfo> fromDER(ByteView der);

    // The holder's name for lists: given name and surname, else the name part of the common name;
    // may be empty.
    std::string displayName() const;
};

}  // namespace lumid::certinfo
