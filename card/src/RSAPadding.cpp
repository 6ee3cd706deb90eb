/*
 * Builds the padded blocks for RSA signatures, PKCS#1 v1.5 and PSS, and takes the type 2 padding
 * off a decrypted block. No RSA is computed here; callers supply the key size, and a key too small
 * for its content raises KeyTooSmall. DigestStream wraps an OpenSSL context and does the hashing
 * for PSS, for its MGF1 mask and for digestOf. The digest sizes, OpenSSL algorithms and DigestInfo
 * prefixes are separate tables that must stay in step.
 */
#include "lumid/card/RSAPadding.hpp"

#include "lumid/base/SHA256.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace lumid::card::RSAPadding {

namespace {

// 00 01, at least eight FF, 00.
constexpr std::size_t minimumType1Padding = 11;
constexpr std::size_t minimumType2Filler = 8;

// DER of each DigestInfo without the digest (RFC 8017, 9.2, note 1).
ByteView digestInfoPrefix(Digest digest) {
    // Static because the returned view points into these arrays. The second byte counts all that
    // follows it, digest included, and the last is the digest's length: for SHA-1, 13 further
    // prefix bytes and 20 of digest make 0x21.
    static constexpr std::array<std::uint8_t, 15> sha1{0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                                       0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
    static constexpr std::array<std::uint8_t, 19> sha256{0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60,
                                                         0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
                                                         0x01, 0x05, 0x00, 0x04, 0x20};
    static constexpr std::array<std::uint8_t, 19> sha384{0x30, 0x41, 0x30, 0x0D, 0x06, 0x09, 0x60,
                                                         0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
                                                         0x02, 0x05, 0x00, 0x04, 0x30};
    static constexpr std::array<std::uint8_t, 19> sha512{0x30, 0x51, 0x30, 0x0D, 0x06, 0x09, 0x60,
                                                         0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
                                                         0x03, 0x05, 0x00, 0x04, 0x40};
    switch (digest) {
        case Digest::sha1:
            return sha1;
        case Digest::sha256:
            return sha256;
        case Digest::sha384:
            return sha384;
        case Digest::sha512:
            break;
    }
    return sha512;
}

// Hash of the pieces in order.
Bytes digestOfParts(Digest digest, std::initializer_list<ByteView> parts) {
    DigestStream stream(digest);
    for (const ByteView part : parts) stream.update(part);
    return stream.finish();
}

// MGF1 (RFC 8017, B.2.1) of `seed`, XORed into `target`.
void applyMGF1(Digest digest, ByteView seed, Bytes& target) {
    std::size_t done = 0;
    // Each round hashes the seed with a big-endian counter, and surplus mask bytes are dropped. A
    // 223-byte target with SHA-256 takes seven rounds, 224 bytes, of which the last goes unused.
    for (std::uint32_t counter = 0; done < target.size(); ++counter) {
        const std::array<std::uint8_t, 4> counterBytes{
            static_cast<std::uint8_t>(counter >> 24), static_cast<std::uint8_t>(counter >> 16),
            static_cast<std::uint8_t>(counter >> 8), static_cast<std::uint8_t>(counter)};
        const Bytes mask = digestOfParts(digest, {seed, counterBytes});
        for (std::size_t i = 0; i < mask.size() && done < target.size(); ++i) target[done++] ^= mask[i];
    }
}

}  // namespace

// Sizes the output buffer in finish, which throws if OpenSSL reports a different length.
std::size_t digestSize(Digest digest) noexcept {
    switch (digest) {
        case Digest::sha1:
            return 20;
        case Digest::sha256:
            return 32;
        case Digest::sha384:
            return 48;
        case Digest::sha512:
            break;
    }
    return 64;
}

const EVP_MD* messageDigest(Digest digest) noexcept {
    switch (digest) {
        case Digest::sha1:
            return EVP_sha1();
        case Digest::sha256:
            return EVP_sha256();
        case Digest::sha384:
            return EVP_sha384();
        case Digest::sha512:
            break;
    }
    return EVP_sha512();
}

Bytes digestOf(Digest digest, ByteView message) {
    return digestOfParts(digest, {message});
}

DigestStream::DigestStream(Digest digest) : digest_(digest), context_(EVP_MD_CTX_new()) {
    if (!context_ || EVP_DigestInit_ex(context_.get(), messageDigest(digest), nullptr) != 1) {
        throw std::runtime_error("digest failed");
    }
}

void DigestStream::update(ByteView data) {
    if (EVP_DigestUpdate(context_.get(), data.data(), data.size()) != 1)
        throw std::runtime_error("digest failed");
}

// Finalises the OpenSSL context, so the stream takes no more data after this.
Bytes DigestStream::finish() {
    Bytes result(digestSize(digest_));
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context_.get(), result.data(), &size) != 1 || size != result.size()) {
        throw std::runtime_error("digest failed");
    }
    return result;
}

// Lays out 00 01, a run of FF, 00 and the payload, exactly keyBytes long. The size check
// guarantees at least eight FF bytes.
Bytes pkcs1Type1(ByteView payload, std::size_t keyBytes) {
    if (keyBytes < payload.size() + minimumType1Padding) throw KeyTooSmall();
    Bytes block;
    block.reserve(keyBytes);
    block.push_back(0x00);
    block.push_back(0x01);
    // The new size counts the two bytes already there. With a 256-byte key and a 51-byte payload
    // the block grows to 204, which is 202 bytes of FF; the 00 and the payload fill it to 256.
    block.resize(keyBytes - payload.size() - 1, 0xFF);
    block.push_back(0x00);
    block.insert(block.end(), payload.begin(), payload.end());
    return block;
}

// Takes a finished hash, not the message. For SHA-256 the DigestInfo is 19 + 32 = 51 bytes, so the
// key needs at least 62.
Bytes pkcs1(Digest digest, ByteView hash, std::size_t keyBytes) {
    if (hash.size() != digestSize(digest)) throw std::invalid_argument("digest of the wrong size");
    const ByteView prefix = digestInfoPrefix(digest);
    Bytes digestInfo(prefix.begin(), prefix.end());
    digestInfo.insert(digestInfo.end(), hash.begin(), hash.end());
    return pkcs1Type1(digestInfo, keyBytes);
}

Bytes pkcs1SHA256(ByteView message, std::size_t keyBytes) {
    return pkcs1(Digest::sha256, sha256(message), keyBytes);
}

// Takes the message's hash and returns a block as long as the modulus in bytes. The salt is drawn
// anew on each call, so equal input gives different blocks unless saltLength is 0. MGF1 may use
// another digest than the hash.
Bytes pss(Digest digest, Digest mgfDigest, ByteView hash, std::size_t saltLength, std::size_t modulusBits) {
    const std::size_t hashLength = digestSize(digest);
    if (hash.size() != hashLength) throw std::invalid_argument("digest of the wrong size");
    // Keeps the subtraction below from wrapping at zero.
    if (modulusBits < 2) throw KeyTooSmall();
    // The encoded message is one bit shorter than the modulus, which keeps its value below it.
    // 2048 bits give 2047, still 256 bytes.
    const std::size_t encodedBits = modulusBits - 1;
    const std::size_t encodedLength = (encodedBits + 7) / 8;
    // The 2 covers the 01 before the salt and the closing BC.
    if (encodedLength < hashLength + saltLength + 2) throw KeyTooSmall();

    Bytes salt(saltLength);
    if (saltLength > 0 && RAND_bytes(salt.data(), static_cast<int>(saltLength)) != 1) {
        throw std::runtime_error("no random bytes");
    }
    const std::array<std::uint8_t, 8> zeros{};
    const Bytes h = digestOfParts(digest, {zeros, hash, salt});

    // DB = PS || 01 || salt, masked with MGF1(H).
    Bytes maskedDB(encodedLength - hashLength - 1, 0x00);
    // With a 256-byte block, SHA-256 and a 32-byte salt, DB has 223 bytes: the 01 lands at index
    // 190 and the salt fills 191 to 222.
    maskedDB[maskedDB.size() - saltLength - 1] = 0x01;
    std::copy(salt.begin(), salt.end(), maskedDB.end() - static_cast<std::ptrdiff_t>(saltLength));
    applyMGF1(mgfDigest, h, maskedDB);
    // Clears the bits above encodedBits, and has to follow the masking, which can set them. For
    // 2047 bits in 256 bytes the shift is 1 and the mask 0x7F.
    maskedDB[0] &= static_cast<std::uint8_t>(0xFF >> (8 * encodedLength - encodedBits));

    const std::size_t keyBytes = (modulusBits + 7) / 8;
    // Empty for most sizes. A 2049-bit modulus takes 257 bytes but its encoded message only 256,
    // so one zero byte goes in front.
    Bytes block(keyBytes - encodedLength, 0x00);
    block.insert(block.end(), maskedDB.begin(), maskedDB.end());
    block.insert(block.end(), h.begin(), h.end());
    block.push_back(0xBC);
    return block;
}

// Returns what follows the separator, or nothing when the block is too short, does not start with
// 00 02, or has no zero after at least eight filler bytes. An empty payload is a valid result,
// distinct from nothing.
std::optional<Bytes> pkcs1Type2Payload(ByteView block) {
    if (block.size() < minimumType1Padding || block[0] != 0x00 || block[1] != 0x02) return std::nullopt;
    // The filler has no zero bytes, so the first zero ends it; later zeros belong to the payload.
    const auto separator = std::find(block.begin() + 2, block.end(), 0x00);
    if (separator == block.end() ||
        separator - (block.begin() + 2) < static_cast<std::ptrdiff_t>(minimumType2Filler)) {
        return std::nullopt;
    }
    return Bytes(separator + 1, block.end());
}

}  // namespace lumid::card::RSAPadding
