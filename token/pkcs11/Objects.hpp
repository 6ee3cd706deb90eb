#pragma once

#include <p11-kit/pkcs11.h>

#include <map>
#include <vector>

#include "lumid/base/Bytes.hpp"
#include "lumid/token/Token.hpp"

namespace lumid::pkcs11 {

// One object the token shows, with every attribute it answers.
struct Object {
    CK_OBJECT_CLASS objectClass = CKO_CERTIFICATE;
    Bytes keyID;  // the key item's identifier, for key objects
    std::map<CK_ATTRIBUTE_TYPE, Bytes> attributes;
    int keySizeBits = 0;
    bool canSign = false;
    bool canDecrypt = false;
};

// Per keychain item in order: a certificate object, or a private and a public key object. Throws
// TokenError corruptedData when a certificate's public key cannot be read.
std::vector<Object> objectsOf(const token::Token& token);

// The attribute's value written by the size-then-fill rule; the caller goes on with the others.
CK_RV fillAttribute(CK_ATTRIBUTE& attribute, const Bytes* value);

}  // namespace lumid::pkcs11
