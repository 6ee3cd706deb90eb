// A key description file, read for the certificate whose directory entry shares its id.

#include <cstddef>
#include <cstdint>

#include "lumid/card/IDCardError.hpp"
#include "lumid/card/detail/Protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const lumid::Bytes id(20, 0x11);
    try {
        lumid::card::detail::parsePublicKeyInfo(lumid::ByteView(data, size), id);
    } catch (const lumid::card::IDCardError&) {
        // A malformed description is refused; anything else escaping is a fault.
    }
    return 0;
}
