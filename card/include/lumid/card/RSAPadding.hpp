#pragma once

#include <cstddef>
#include <exception>
#include <optional>

#include "lumid/base/Bytes.hpp"
#include "lumid/base/OpenSSL.hpp"

// The blocks the card's raw RSA operation takes and gives (RFC 8017): the card applies its key to a
// full-length block and never pads or hashes itself.
namespace lumid::card::RSAPadding {

enum class Digest { sha1, sha256, sha384, sha512 };

// The key is too short for the encoding.
class KeyTooSmall final : public std::exception {};

std::size_t digestSize(Digest digest) noexcept;
// OpenSSL's EVP_MD of the digest.
const EVP_MD* messageDigest(Digest digest) noexcept;
// Throws std::runtime_error only when OpenSSL itself fails.
Bytes digestOf(Digest digest, ByteView message);

// A digest over data that arrives in pieces. Throws std::runtime_error only when OpenSSL fails.
class DigestStream final {
public:
    explicit DigestStream(Digest digest);
    void update(ByteView data);
    Bytes finish();

private:
    Digest digest_;
    openssl::MessageDigestContextPtr context_;
};

// 00 01 FF.. 00 payload, `keyBytes` long, with at least eight FF.
Bytes pkcs1Type1(ByteView payload, std::size_t keyBytes);

// EMSA-PKCS1-v1_5 (RFC 8017, 9.2) of a computed digest, whose size must match `digest`.
Bytes pkcs1(Digest digest, ByteView hash, std::size_t keyBytes);

// EMSA-PKCS1-v1_5 with SHA-256 of `message`, which is hashed here.
Bytes pkcs1SHA256(ByteView message, std::size_t keyBytes);

// EMSA-PSS (RFC 8017, 9.1.1) of a computed digest with MGF1 over `mgfDigest` and a fresh random salt
// of `saltLength` bytes, left-padded with zeros to the whole bytes of `modulusBits`.
Bytes pss(Digest digest, Digest mgfDigest, ByteView hash, std::size_t saltLength, std::size_t modulusBits);

// The message inside a deciphered PKCS#1 v1.5 type 2 block (00 02, at least eight non-zero bytes, 00),
// or nothing when the block is not one.
std::optional<Bytes> pkcs1Type2Payload(ByteView block);

}  // namespace lumid::card::RSAPadding
