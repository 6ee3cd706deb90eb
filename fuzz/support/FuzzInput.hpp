#pragma once

// Reads a fuzz input as a sequence of choices, so that one input can drive several calls. Past the
// end every read gives zeros or empty bytes, so a target never needs to check for the end itself.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "lumid/base/Bytes.hpp"

namespace lumid::fuzz {

class FuzzInput final {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : bytes_(data, size) {}

    bool empty() const { return position_ >= bytes_.size(); }

    std::uint8_t byte() { return empty() ? 0 : bytes_[position_++]; }

    std::uint16_t word() { return static_cast<std::uint16_t>(byte() << 8 | byte()); }

    // Up to `count` bytes.
    ByteView bytes(std::size_t count) {
        const std::size_t taken = std::min(count, bytes_.size() - std::min(position_, bytes_.size()));
        const auto view = bytes_.subspan(std::min(position_, bytes_.size()), taken);
        position_ += taken;
        return view;
    }

    // A length byte, then up to that many bytes.
    ByteView chunk() { return bytes(byte()); }

    // The bytes up to the next `separator` (which is skipped), or up to the end.
    ByteView until(std::uint8_t separator) {
        const auto rest = bytes_.subspan(std::min(position_, bytes_.size()));
        const auto end = std::ranges::find(rest, separator);
        const auto length = static_cast<std::size_t>(end - rest.begin());
        position_ += length + 1;
        return rest.first(length);
    }

    ByteView rest() { return bytes(bytes_.size()); }

private:
    ByteView bytes_;
    std::size_t position_ = 0;
};

inline std::string text(ByteView bytes) {
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace lumid::fuzz
