// The DER reader on any bytes, and the certificate summary the signing service sends to the page.

#include <cstddef>
#include <cstdint>

#include "lumid/certinfo/CertificateInfo.hpp"
#include "lumid/certinfo/detail/DER.hpp"

namespace {

using lumid::certinfo::detail::DER;

// Reads every element, descending into constructed ones, the way the summary walks a certificate.
void walk(const lumid::Bytes& bytes, int depth) {
    DER reader(bytes);
    while (const auto element = reader.readElement()) {
        if (depth < 8 && (element->tag & 0x20) != 0) walk(element->value, depth + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const lumid::Bytes bytes(data, data + size);
    walk(bytes, 0);
    lumid::certinfo::detail::parseName(bytes);
    if (const auto info = lumid::certinfo::CertificateInfo::fromDER(bytes)) info->displayName();
    return 0;
}
