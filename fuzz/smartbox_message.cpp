// One text message from the portal's page, read as the session reads it.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lumid/smartbox/SmartBoxJSON.hpp"

namespace {

using lumid::smartbox::IncomingObject;

// Asks for the keys the session uses, two objects deep.
void query(const IncomingObject& object, int depth) {
    for (const std::string_view key : {"operation", "sbSession", "input", "providerId", "terminalId", "pin", "certificateId",
                                       "certificate", "alias", "payload", "xml", "id"}) {
        object.contains(key);
        object.text(key);
        object.integer(key);
        if (const auto inner = object.object(key); inner && depth < 2) query(*inner, depth + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (const auto message =
            lumid::smartbox::parseMessage(std::string_view(reinterpret_cast<const char*>(data), size))) {
        query(*message, 0);
    }
    return 0;
}
