// The tagged entries of an identity file (document, personal or residence data) as the card sends them.

#include <cstddef>
#include <cstdint>

#include "lumid/card/EIDFiles.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    lumid::card::parseIdentityRecords(lumid::Bytes(data, data + size));
    return 0;
}
