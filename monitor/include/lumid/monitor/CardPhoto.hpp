#pragma once

#include <any>
#include <functional>

#include "lumid/base/Bytes.hpp"

namespace lumid::monitor {

// The holder's photo: the bytes the card stores and the image the platform decoded from them, once and
// off the main thread. The monitor draws nothing, so the image keeps the platform's own type; copies
// share it.
struct CardPhoto {
    Bytes encoded;
    std::any image;

    // The decoded image when it is an `Image`, else nullptr.
    template <class Image>
    const Image* imageAs() const {
        return std::any_cast<Image>(&image);
    }

    // The image follows from the bytes.
    bool operator==(const CardPhoto& other) const { return encoded == other.encoded; }
};

// Decodes a photo as the card stores it; an empty result when it does not decode. Runs off the main
// thread.
using PhotoDecoder = std::function<std::any(const Bytes& encoded)>;

}  // namespace lumid::monitor
