#pragma once

#include <p11-kit/pkcs11.h>

#include <algorithm>
#include <cstddef>
#include <span>

#include "Failure.hpp"

namespace lumid::pkcs11 {

// The "ask for the length, then fill the buffer" protocol of every call that hands out a list or bytes.
// Without a buffer only the length `needed` is told; with one too small it is told with
// CKR_BUFFER_TOO_SMALL. In both cases `produce` is not called, so the operation behind it goes on.
// Otherwise `produce` makes the values (at most `needed`; a signature or a deciphered message may be
// shorter) and they are copied out.
template <class T, class Produce>
CK_RV fillOut(std::size_t needed, T* out, CK_ULONG* count, Produce&& produce) {
    if (!out || *count < needed) {
        const CK_RV rv = out ? CKR_BUFFER_TOO_SMALL : CKR_OK;
        *count = needed;
        return rv;
    }
    const auto& values = produce();
    // Longer than announced is the card's fault, and must not overrun the buffer.
    require(values.size() <= *count, CKR_DEVICE_ERROR);
    std::copy(values.begin(), values.end(), out);
    *count = values.size();
    return CKR_OK;
}

template <class T>
CK_RV fillOut(std::span<const T> values, T* out, CK_ULONG* count) {
    return fillOut(values.size(), out, count, [&] { return values; });
}

}  // namespace lumid::pkcs11
