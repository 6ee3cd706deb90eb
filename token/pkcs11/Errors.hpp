#pragma once

#include <p11-kit/pkcs11.h>

#include <exception>

#include "lumid/token/TokenError.hpp"

namespace lumid::pkcs11 {

// The token framework's error as the CK_RV an application can act on.
CK_RV tokenErrorRV(const token::TokenError& error) noexcept;

// Any failure of an entry point as its CK_RV: the module's own early returns, token errors, the card
// layer's transmission failures (a card that is gone is CKR_DEVICE_REMOVED) and the rest.
CK_RV exceptionRV(std::exception_ptr failure) noexcept;

}  // namespace lumid::pkcs11
