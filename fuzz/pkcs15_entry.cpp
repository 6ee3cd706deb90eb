// A PKCS#15 directory entry file, whose name comes from the card's index.

#include <cstddef>
#include <cstdint>

#include "lumid/card/IDCardError.hpp"
#include "lumid/card/detail/Protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        lumid::card::detail::parseMeta(lumid::ByteView(data, size));
    } catch (const lumid::card::IDCardError&) {
        // A malformed entry is refused; anything else escaping is a fault.
    }
    return 0;
}
