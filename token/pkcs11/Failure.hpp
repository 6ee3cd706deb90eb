#pragma once

#include <p11-kit/pkcs11.h>

namespace lumid::pkcs11 {

// An early return with `rv` from inside a guarded entry point.
struct Failure {
    CK_RV rv;
};

inline void require(bool condition, CK_RV rv) {
    if (!condition) throw Failure{rv};
}

}  // namespace lumid::pkcs11
