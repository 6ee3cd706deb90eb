/*
 * Checks a detached Ed25519 signature over a whole package held in memory. Every failure, from a
 * key OpenSSL rejects to a signature that does not match, gives the same answer: false.
 */
#include "lumid/updates/PackageSignature.hpp"

#include <openssl/evp.h>

#include "lumid/base/OpenSSL.hpp"

namespace lumid::updates {

namespace {

const unsigned char* bytesOf(const QByteArray& data) {
    return reinterpret_cast<const unsigned char*>(data.constData());
}

}  // namespace

bool ed25519Verifies(const QByteArray& publicKey, const QByteArray& package, const QByteArray& signature) {
    const openssl::EVPKeyPtr key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytesOf(publicKey),
                                                             static_cast<size_t>(publicKey.size())));
    if (!key) return false;
    const openssl::MessageDigestContextPtr context(EVP_MD_CTX_new());
    // Ed25519 hashes internally: no digest is named, and the whole message goes in at once.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // The result can be negative on an error, so it is compared with 1; taken as a bool, an error
    // would count as a match.
    return EVP_DigestVerify(context.get(), bytesOf(signature), static_cast<size_t>(signature.size()),
                            bytesOf(package), static_cast<size_t>(package.size())) == 1;
}

}  // namespace lumid::updates
