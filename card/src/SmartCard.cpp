/*
 * Encodes command APDUs, passes them to transmit and gathers the card's complete answer. send goes
 * through encode and exchange, and deals with the 6Cxx and 61xx answers itself, so one call can
 * mean several transmissions. The class byte and the extended-length setting are shared by the
 * commands that follow, so they must be set before sending.
 */
#include "lumid/card/SmartCard.hpp"

#include <array>

#include "lumid/card/Slot.hpp"

namespace lumid::card {

namespace {
constexpr std::uint8_t insGetResponse = 0xC0;
// A real card never chains more than this; a card that keeps answering 61xx is broken.
constexpr std::size_t maxChainedResponse = 65536 + 2;
// Stops a card that keeps answering 61xx with no data, which the size limit would not catch.
constexpr std::size_t maxGetResponseRounds = 1024;

// Needs at least two bytes; exchange checks that before calling.
std::uint16_t statusWord(ByteView answer) {
    return static_cast<std::uint16_t>(answer[answer.size() - 2] << 8 | answer[answer.size() - 1]);
}
}  // namespace

const char* slotStateName(SlotState state) {
    switch (state) {
        case SlotState::missing:
            return "missing";
        case SlotState::empty:
            return "empty";
        case SlotState::probing:
            return "probing";
        case SlotState::muteCard:
            return "muteCard";
        case SlotState::validCard:
            return "validCard";
    }
    return "unknown";
}

// Writes the four header bytes, then the length and data if there are any, then Le if one is
// given. Empty data is encoded like no data. Sizes out of range throw before anything is sent.
SecretBytes SmartCard::encode(std::uint8_t ins, std::uint8_t p1, std::uint8_t p2,
                              std::optional<ByteView> data, std::optional<std::size_t> le) const {
    const std::size_t lc = data ? data->size() : 0;
    const std::size_t maxLc = useExtendedLength_ ? 65535 : 255;
    const std::size_t maxLe = useExtendedLength_ ? 65536 : 256;
    if (lc > maxLc) throw TransmissionError("command data too long for the card channel");
    if (le && (*le == 0 || *le > maxLe)) throw TransmissionError("expected length out of range");

    // Permission for extended length is not enough: a command that fits the short form still uses
    // it.
    const bool extended = useExtendedLength_ && (lc > 255 || (le && *le > 256));
    Bytes header{cla_, ins, p1, p2};
    if (lc > 0) {
        if (extended) {
            // A zero byte marks the extended form and appears once: before Lc when there is data,
            // otherwise before Le. 300 bytes of data start with 00 01 2C.
            header.push_back(0x00);
            header.push_back(static_cast<std::uint8_t>(lc >> 8));
        }
        header.push_back(static_cast<std::uint8_t>(lc));
    }
    Bytes trailer;
    if (le) {
        const auto value = *le;  // 256 and 65536 travel as zero
        if (extended) {
            if (lc == 0) trailer.push_back(0x00);
            trailer.push_back(static_cast<std::uint8_t>(value >> 8));
            trailer.push_back(static_cast<std::uint8_t>(value));
        } else {
            trailer.push_back(static_cast<std::uint8_t>(value));
        }
    }
    // The data may be a PIN: only the wiped buffer holds it.
    SecretBytes apdu(header);
    if (lc > 0) apdu.append(*data);
    apdu.append(trailer);
    return apdu;
}

// True means that no reset was needed or that the session was ended with one; false means that no
// session could be opened.
bool SmartCard::resetIfSensitive() noexcept {
    if (!sensitive_) return true;
    try {
        beginSession();
    } catch (...) {
        return false;
    }
    endSession(SessionEnd::resetCard);
    return true;
}

APDUResponse SmartCard::exchange(ByteView command) {
    const Bytes answer = transmit(command);
    if (answer.size() < 2) throw TransmissionError("the card's answer has no status word");
    return {statusWord(answer), Bytes(answer.begin(), answer.end() - 2)};
}

APDUResponse SmartCard::send(std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, std::optional<ByteView> data,
                             std::optional<std::size_t> le) {
    SecretBytes command = encode(ins, p1, p2, data, le);
    APDUResponse response = exchange(command.view());

    // Wrong Le: the card names the right one; send the same command again once with it.
    if ((response.sw >> 8) == 0x6C) {
        const auto exactLe = static_cast<std::uint8_t>(response.sw & 0xFF);
        if (le) {
            command.data()[command.size() - 1] = exactLe;
        } else {
            // Without an Le the command ends at its header or data, so the length is added: after
            // 6C10, 00 B0 00 00 becomes 00 B0 00 00 10.
            command.append(std::array{exactLe});
        }
        response = exchange(command.view());
    }

    // More data waiting: collect it with GET RESPONSE until the final status word.
    for (std::size_t rounds = 0; (response.sw >> 8) == 0x61; ++rounds) {
        if (rounds == maxGetResponseRounds) throw TransmissionError("the card keeps chaining its answer");
        // The low byte of 61xx says how much is waiting and becomes Le: 6110 asks for 16 bytes,
        // and 6100 sends zero, which means 256.
        const Bytes getResponse{cla_, insGetResponse, 0x00, 0x00,
                                static_cast<std::uint8_t>(response.sw & 0xFF)};
        APDUResponse next = exchange(getResponse);
        if (response.data.size() + next.data.size() > maxChainedResponse) {
            throw TransmissionError("the card's chained answer is too long");
        }
        // Earlier data goes in front to keep the card's order, while the status word is the newest
        // one and decides whether the loop goes on.
        next.data.insert(next.data.begin(), response.data.begin(), response.data.end());
        response = std::move(next);
    }
    return response;
}

}  // namespace lumid::card
