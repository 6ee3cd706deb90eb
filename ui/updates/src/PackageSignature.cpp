#include "lumid/updates/PackageSignature.hpp"

#include <openssl/evp.h>

#include <memory>

namespace lumid::updates {

namespace {

template <auto Free>
struct OpenSSLFree {
    template <class T>
    void operator()(T* object) const noexcept {
        Free(object);
    }
};

using EVPKeyPtr = std::unique_ptr<EVP_PKEY, OpenSSLFree<EVP_PKEY_free>>;
using MessageDigestContextPtr = std::unique_ptr<EVP_MD_CTX, OpenSSLFree<EVP_MD_CTX_free>>;

const unsigned char* bytesOf(const QByteArray& data) {
    return reinterpret_cast<const unsigned char*>(data.constData());
}

}  // namespace

bool ed25519Verifies(const QByteArray& publicKey, const QByteArray& package, const QByteArray& signature) {
    const EVPKeyPtr key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytesOf(publicKey),
                                                    static_cast<size_t>(publicKey.size())));
    if (!key) return false;
    const MessageDigestContextPtr context(EVP_MD_CTX_new());
    // Ed25519 hashes internally: no digest is named, and the whole message goes in at once.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    return EVP_DigestVerify(context.get(), bytesOf(signature), static_cast<size_t>(signature.size()),
                            bytesOf(package), static_cast<size_t>(package.size())) == 1;
}

}  // namespace lumid::updates
