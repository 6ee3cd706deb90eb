// A portal connection's messages, one after another through one session, on a card whose behaviour
// the first byte chooses. Messages are separated by NUL, which no JSON text contains.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "support/FuzzCard.hpp"
#include "support/FuzzInput.hpp"
#include "lumid/smartbox/SmartBoxSession.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    lumid::fuzz::FuzzInput input(data, size);
    const auto behaviour = lumid::fuzz::FuzzCard::behaviourOf(input.byte());
    lumid::smartbox::SmartBoxSession session(std::make_shared<lumid::fuzz::FuzzCard>(behaviour));
    while (!input.empty()) {
        const auto message = input.until(0);
        session.handle(std::string_view(reinterpret_cast<const char*>(message.data()), message.size()));
    }
    return 0;
}
