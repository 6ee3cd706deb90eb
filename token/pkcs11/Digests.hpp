#pragma once

#include <p11-kit/pkcs11.h>

#include <cstddef>

#include "lumid/base/Bytes.hpp"
#include "lumid/base/OpenSSL.hpp"

namespace lumid::pkcs11 {

// One C_DigestInit .. C_Digest/C_DigestFinal of a session, hashed on the host: the card cannot hash,
// but programs (the Java platform's provider among them) look for the digest mechanisms on the token
// that signs. Failures throw Failure with the CK_RV to answer.
class DigestOperation final {
public:
    // CKR_MECHANISM_INVALID for anything but SHA-1, SHA-224, SHA-256, SHA-384 and SHA-512;
    // CKR_MECHANISM_PARAM_INVALID when parameters come along.
    explicit DigestOperation(const CK_MECHANISM& mechanism);

    std::size_t size() const noexcept;
    // True once data came in parts (C_DigestUpdate): only C_DigestFinal may end it then.
    bool inParts() const noexcept { return inParts_; }

    // One part of the data.
    void update(ByteView part);
    // The digest of the parts so far.
    Bytes finish();
    // The digest of `data`, all of it at once. CKR_OPERATION_ACTIVE after parts.
    Bytes digest(ByteView data);

private:
    void add(ByteView data);

    const EVP_MD* algorithm_;
    openssl::MessageDigestContextPtr context_;
    bool inParts_ = false;
};

}  // namespace lumid::pkcs11
