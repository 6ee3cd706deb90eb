// The byte stream vpcd sends to the virtual card: framed control codes and command APDUs, arriving in
// pieces whose size the first byte chooses, each answered by a fresh virtual card.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "support/FuzzInput.hpp"
#include "lumid/sim/CardProfile.hpp"
#include "lumid/sim/TestPKI.hpp"
#include "lumid/sim/VirtualCard.hpp"
#include "lumid/sim/VpcdClient.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const lumid::sim::TestPKI pki = lumid::sim::TestPKI::generate();
    lumid::fuzz::FuzzInput input(data, size);
    const std::size_t piece = std::max<std::size_t>(input.byte(), 1);
    lumid::sim::VirtualCard card(lumid::sim::CardProfile{}, pki);
    lumid::sim::VpcdFrameReader frames;
    while (!input.empty()) {
        frames.append(input.bytes(piece));
        while (const auto message = frames.next()) lumid::sim::replyToVpcd(card, *message);
    }
    return 0;
}
