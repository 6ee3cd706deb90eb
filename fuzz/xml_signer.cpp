// A document the page sends for signing, parsed and signed with an enveloped signature.

#include <cstddef>
#include <cstdint>

#include "support/FuzzCard.hpp"
#include "lumid/smartbox/XMLSigner.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace XMLSigner = lumid::smartbox::XMLSigner;
    try {
        XMLSigner::Document document(lumid::ByteView(data, size));
        lumid::fuzz::FuzzCard card;
        XMLSigner::signEnveloped(document, card, "MUP-7102", "1234");
    } catch (const XMLSigner::Failure&) {
        // The document is refused with its reason; anything else escaping is a fault.
    }
    return 0;
}
