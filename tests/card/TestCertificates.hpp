#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lumid/base/Bytes.hpp"

namespace lumid::card::test {

// What a generated certificate looks like; self-signed with a small RSA key shared by all of them.
struct CertificateSpec {
    std::vector<std::pair<std::string, std::string>> subject{{"CN", "Petar Petrović"}};  // field, UTF-8 value
    std::optional<std::string> keyUsage;       // OpenSSL extension text, e.g. "critical,nonRepudiation"
    std::string notAfter = "20310605123456Z";  // YYMMDDHHMMSSZ or YYYYMMDDHHMMSSZ
};

// DER of a freshly generated certificate.
Bytes makeCertificate(const CertificateSpec& spec = {});

// A raw DEFLATE stream (no zlib header or trailer) of `data`.
Bytes deflateRaw(ByteView data);

}  // namespace lumid::card::test
