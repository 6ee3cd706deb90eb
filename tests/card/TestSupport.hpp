#pragma once

#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "ScriptedCard.hpp"
#include "lumid/base/Bytes.hpp"
#include "lumid/card/IDCardError.hpp"
#include "lumid/card/SerbianIDCard.hpp"

namespace lumid::card::test {

using Steps = std::vector<ScriptedCard::Step>;

// An answer: data followed by the status word.
Bytes answer(ByteView data, std::uint16_t sw);

// Names the cases of a parameterised test after their `name` field.
struct CaseName {
    template <class Info>
    std::string operator()(const Info& testInfo) const {
        return testInfo.param.name;
    }
};

// The parts one after another.
template <class... Parts>
Bytes concat(const Parts&... parts) {
    Bytes out;
    (out.insert(out.end(), std::begin(parts), std::end(parts)), ...);
    return out;
}

// `size` bytes that differ from position to position, so misplaced chunks show.
Bytes pattern(std::size_t size, std::uint8_t seed = 0);

// The exchange of a complete `readFile`: SELECT announcing the size, then READ BINARY in chunks of 255.
Steps fileSteps(FileID fileID, ByteView content);
// SELECT of a file that the card refuses with `sw`.
ScriptedCard::Step refusedSelectStep(FileID fileID, std::uint16_t sw);

// The exchange of a complete identity file read: SELECT by path, the 4-byte header, the body.
Steps eidFileSteps(std::uint8_t fileNumber, ByteView content);
// SELECT of the PKCS#15 application, answered with `sw`.
ScriptedCard::Step selectPKCS15Step(std::uint16_t sw = 0x9000);

Steps join(std::initializer_list<Steps> parts);

// The IDCardError that `operation` throws; fails the test and gives nothing when it throws none.
std::optional<IDCardError> thrownIDCardError(const std::function<void()>& operation);

}  // namespace lumid::card::test
