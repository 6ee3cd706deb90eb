/*
 * Hashes data with OpenSSL for one digest operation of a session. The constructor picks the
 * algorithm and starts the context; data then arrives either whole through digest or in parts
 * through update, with finish producing the result. The two ways may not be mixed, and a finished
 * context is not started again.
 */
#include "Digests.hpp"

#include <openssl/evp.h>

#include "Failure.hpp"

namespace lumid::pkcs11 {
namespace {

const EVP_MD* algorithmOf(CK_MECHANISM_TYPE type) {
    switch (type) {
        case CKM_SHA_1:
            return EVP_sha1();
        case CKM_SHA224:
            return EVP_sha224();
        case CKM_SHA256:
            return EVP_sha256();
        case CKM_SHA384:
            return EVP_sha384();
        case CKM_SHA512:
            return EVP_sha512();
        default:
            return nullptr;
    }
}

}  // namespace

DigestOperation::DigestOperation(const CK_MECHANISM& mechanism)
    : algorithm_(algorithmOf(mechanism.mechanism)) {
    require(algorithm_ != nullptr, CKR_MECHANISM_INVALID);
    require(mechanism.pParameter == nullptr && mechanism.ulParameterLen == 0, CKR_MECHANISM_PARAM_INVALID);
    context_.reset(EVP_MD_CTX_new());
    // A failed allocation leaves the pointer null, which is tested before OpenSSL uses it.
    require(context_ && EVP_DigestInit_ex(context_.get(), algorithm_, nullptr) == 1, CKR_HOST_MEMORY);
}

std::size_t DigestOperation::size() const noexcept {
    return static_cast<std::size_t>(EVP_MD_get_size(algorithm_));
}

void DigestOperation::add(ByteView data) {
    require(EVP_DigestUpdate(context_.get(), data.data(), data.size()) == 1, CKR_GENERAL_ERROR);
}

void DigestOperation::update(ByteView part) {
    // Set even for an empty part, so digest is refused from then on.
    inParts_ = true;
    add(part);
}

Bytes DigestOperation::finish() {
    // The buffer has the full digest size beforehand, for example 32 bytes for SHA-256, because
    // OpenSSL writes straight into it.
    Bytes result(size());
    unsigned int length = 0;
    require(EVP_DigestFinal_ex(context_.get(), result.data(), &length) == 1 && length == result.size(),
            CKR_GENERAL_ERROR);
    return result;
}

Bytes DigestOperation::digest(ByteView data) {
    require(!inParts_, CKR_OPERATION_ACTIVE);
    add(data);
    return finish();
}

}  // namespace lumid::pkcs11
