/*
 * Builds the command and answer steps that a `ScriptedCard` plays when a file is read or an
 * application selected, along with test data and a helper that captures an `IDCardError`. The file
 * builders put a SELECT first and then add READ BINARY steps from one shared routine, so step
 * order is the order in which the code under test must send.
 */
#include "TestSupport.hpp"

#include <algorithm>

#include <gtest/gtest.h>

namespace lumid::card::test {

namespace {
// `offset` is where `content` starts in the file. With offset 4 and 300 octets the reads are 255
// at 00 04 and 45 at 01 03. Empty content gives no steps.
Steps readBinarySteps(std::size_t offset, ByteView content) {
    Steps steps;
    for (std::size_t done = 0; done < content.size();) {
        const std::size_t chunk = std::min<std::size_t>(content.size() - done, 255);
        const std::size_t at = offset + done;
        steps.emplace_back(Bytes{0x00, 0xB0, static_cast<std::uint8_t>(at >> 8),
                                 static_cast<std::uint8_t>(at), static_cast<std::uint8_t>(chunk)},
                           answer(content.subspan(done, chunk), 0x9000));
        done += chunk;
    }
    return steps;
}
}  // namespace

Bytes answer(ByteView data, std::uint16_t sw) {
    Bytes out(data.begin(), data.end());
    out.push_back(static_cast<std::uint8_t>(sw >> 8));
    out.push_back(static_cast<std::uint8_t>(sw));
    return out;
}

Bytes pattern(std::size_t size, std::uint8_t seed) {
    // The values repeat only every 251 octets, so a 255-octet chunk starts differently from the
    // one before: octet 0 is 0, octet 255 is 28 (seed 0).
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>((i * 7 + seed) % 251);
    return out;
}

Steps fileSteps(FileID fileID, ByteView content) {
    // The size goes high octet first: 300 is 01 2C.
    const Bytes selectAnswer{0x62,
                             0x00,
                             static_cast<std::uint8_t>(content.size() >> 8),
                             static_cast<std::uint8_t>(content.size()),
                             0x00,
                             0x00,
                             0x00,
                             0x00};
    Steps steps{
        {Bytes{0x00, 0xA4, 0x00, 0x00, 0x02, fileID[0], fileID[1], 0xFF}, answer(selectAnswer, 0x9000)}};
    for (auto& step : readBinarySteps(0, content)) steps.push_back(std::move(step));
    return steps;
}

ScriptedCard::Step refusedSelectStep(FileID fileID, std::uint16_t sw) {
    return {Bytes{0x00, 0xA4, 0x00, 0x00, 0x02, fileID[0], fileID[1], 0xFF}, answer({}, sw)};
}

Steps eidFileSteps(std::uint8_t fileNumber, ByteView content) {
    // Here the size goes low octet first: 300 is 2C 01.
    const Bytes header{0x01, 0x00, static_cast<std::uint8_t>(content.size()),
                       static_cast<std::uint8_t>(content.size() >> 8)};
    Steps steps{{Bytes{0x00, 0xA4, 0x08, 0x00, 0x02, 0x0F, fileNumber, 0x04}, answer({}, 0x9000)},
                {Bytes{0x00, 0xB0, 0x00, 0x00, 0x04}, answer(header, 0x9000)}};
    // The body follows the 4-octet header, so its reads start at offset 4.
    for (auto& step : readBinarySteps(4, content)) steps.push_back(std::move(step));
    return steps;
}

ScriptedCard::Step selectPKCS15Step(std::uint16_t sw) {
    return {bytesFromHex("00 A4 04 00 0C A0 00 00 00 63 50 4B 43 53 2D 31 35 FF"), answer({}, sw)};
}

Steps join(std::initializer_list<Steps> parts) {
    Steps out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Exceptions of other types pass through to the test.
std::optional<IDCardError> thrownIDCardError(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const IDCardError& error) {
        return error;
    }
    ADD_FAILURE() << "expected an IDCardError, nothing was thrown";
    return std::nullopt;
}

}  // namespace lumid::card::test
