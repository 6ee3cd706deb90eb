#pragma once

#include <stdexcept>

#include "lumid/base/Bytes.hpp"
#include "lumid/base/OpenSSL.hpp"

namespace lumid::pades {

// The DER of an OpenSSL object through its i2d function. Throws std::runtime_error when OpenSSL cannot
// encode it.
template <class Object, class Encode>
Bytes derOf(const Object* object, Encode encode) {
    unsigned char* out = nullptr;
    const int length = encode(object, &out);
    const openssl::BufferPtr owned(out);
    if (length <= 0 || !out) throw std::runtime_error("OpenSSL could not encode a structure");
    return Bytes(out, out + length);
}

}  // namespace lumid::pades
