// A certificate file: DER, or raw DEFLATE behind a short header, followed by padding.

#include <cstddef>
#include <cstdint>

#include "lumid/card/detail/Protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto certificate = lumid::card::detail::decodeCertificate(lumid::ByteView(data, size));
    // What comes out must be one certificate and nothing more.
    if (certificate && !lumid::card::detail::parseCertificate(*certificate)) __builtin_trap();
    return 0;
}
