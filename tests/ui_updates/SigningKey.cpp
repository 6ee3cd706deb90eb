/*
 * Makes an Ed25519 key pair with OpenSSL, gives out its raw public key and signs whole messages
 * with it. The constructor creates the pair and the other methods only read it, so signatures from
 * one object belong to the public key of that same object. A failing OpenSSL call throws
 * std::runtime_error.
 */
#include "SigningKey.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace {

const unsigned char* bytesOf(const QByteArray& data) {
    return reinterpret_cast<const unsigned char*>(data.constData());
}

}  // namespace

SigningKey::SigningKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {
    if (!key_) throw std::runtime_error("no Ed25519 key");
}

QByteArray SigningKey::publicKey() const {
    QByteArray raw(32, '\0');
    size_t size = static_cast<size_t>(raw.size());
    // size goes in as the room in the buffer and comes back as the number of bytes written.
    if (EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(raw.data()), &size) != 1 ||
        size != 32) {
        throw std::runtime_error("no raw Ed25519 public key");
    }
    return raw;
}

QByteArray SigningKey::sign(const QByteArray& message) const {
    const lumid::openssl::MessageDigestContextPtr context(EVP_MD_CTX_new());
    QByteArray signature(64, '\0');
    size_t size = static_cast<size_t>(signature.size());
    // Ed25519 does its own hashing, so the digest argument has to be null and the message goes
    // through the one-shot EVP_DigestSign rather than in pieces.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                       bytesOf(message), static_cast<size_t>(message.size())) != 1) {
        throw std::runtime_error("Ed25519 signing failed");
    }
    return signature;
}
