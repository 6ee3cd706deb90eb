/*
 * Declares the builder of the PKCS#11 function table that C_GetFunctionList hands out.
 */
#pragma once

#include <p11-kit/pkcs11.h>

namespace lumid::pkcs11 {

CK_FUNCTION_LIST makeFunctionList();

}  // namespace lumid::pkcs11
