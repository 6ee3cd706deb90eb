/*
 * Checks the padding code from two sides: some tests compare blocks byte by byte with a layout
 * worked out by hand, others pass a block through a raw RSA private-key operation and let OpenSSL
 * judge the result. rawPrivate plays the card here, so the padding code has to hand it a whole
 * block, ready for exponentiation. The same helper undoes an OpenSSL encryption, which leaves a
 * type 2 block for the unpadding test. Tests that need a key share two generated ones, with a
 * fresh context for each operation.
 */
#include "lumid/card/RSAPadding.hpp"
#include "lumid/base/OpenSSL.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <string>

namespace lumid::card {
namespace {

using RSAPadding::Digest;

const Bytes abc{'a', 'b', 'c'};
// SHA-256 of "abc" (FIPS 180-2, appendix B.1).
const Bytes abcDigest =
    bytesFromHex("BA7816BF 8F01CFEA 414140DE 5DAE2223 B00361A3 96177A9C B410FF61 F20015AD");
// DER that goes in front of a SHA-256 digest. Its lengths count the digest too: the outer 31 is
// 49, the 17 bytes left in the prefix plus 32, and the closing 20 is the 32-byte digest itself.
const Bytes sha256Prefix = bytesFromHex("30 31 30 0D 06 09 60 86 48 01 65 03 04 02 01 05 00 04 20");

// One key for the whole file: generating RSA keys is slow.
EVP_PKEY* testKey(unsigned bits) {
    // Both keys are made on the first call, whichever size is asked for, and stay owned by these
    // statics, so callers must not free the pointer.
    static const openssl::EVPKeyPtr key2048(EVP_RSA_gen(2048));
    // At 1025 bits the top byte of the 129-byte modulus holds a single bit. PSS encodes into one
    // bit less, 1024, which is 128 bytes, so the block needs a zero byte in front.
    static const openssl::EVPKeyPtr key1025(EVP_RSA_gen(1025));
    return bits == 2048 ? key2048.get() : key1025.get();
}

openssl::EVPKeyContextPtr contextFor(EVP_PKEY* key) {
    return openssl::EVPKeyContextPtr(EVP_PKEY_CTX_new(key, nullptr));
}

// What the card does: the private key applied to the block as it is.
Bytes rawPrivate(EVP_PKEY* key, const Bytes& block) {
    const auto context = contextFor(key);
    // Capacity of the buffer going in, bytes written coming out. With no padding the block must be
    // exactly this long as well.
    std::size_t size = static_cast<std::size_t>(EVP_PKEY_get_size(key));
    Bytes result(size);
    if (!context || EVP_PKEY_decrypt_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_NO_PADDING) != 1 ||
        EVP_PKEY_decrypt(context.get(), result.data(), &size, block.data(), block.size()) != 1) {
        ADD_FAILURE() << "raw RSA failed";
        return {};
    }
    result.resize(size);
    return result;
}

TEST(RSAPadding, SHA256BlockForA2048BitKey) {
    // The 256 bytes split into 2 for 00 01, 202 of FF, 1 zero, 19 of prefix and 32 of digest,
    // which puts the borders at 204, 205 and 224.
    const Bytes block = RSAPadding::pkcs1SHA256(abc, 256);
    ASSERT_EQ(block.size(), 256u);
    EXPECT_EQ(block[0], 0x00);
    EXPECT_EQ(block[1], 0x01);
    EXPECT_TRUE(
        std::all_of(block.begin() + 2, block.begin() + 204, [](std::uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(block[204], 0x00);
    EXPECT_EQ(Bytes(block.begin() + 205, block.begin() + 224), sha256Prefix);
    EXPECT_EQ(Bytes(block.begin() + 224, block.end()), abcDigest);
}

struct KeySizeCase {
    std::size_t keyBytes;
    bool fits;
};

class KeySizes : public ::testing::TestWithParam<KeySizeCase> {};

TEST_P(KeySizes, FillTheBlockWithFFOrAreTooSmall) {
    const std::size_t k = GetParam().keyBytes;
    if (!GetParam().fits) {
        // 61 bytes would leave 7 for the filler, one short of the minimum. For 0 and 51 an
        // unchecked unsigned k - 54 would wrap to a huge count.
        EXPECT_THROW(RSAPadding::pkcs1SHA256(abc, k), RSAPadding::KeyTooSmall);
        return;
    }
    const Bytes block = RSAPadding::pkcs1SHA256(abc, k);
    ASSERT_EQ(block.size(), k);
    const auto padding =
        std::find_if(block.begin() + 2, block.end(), [](std::uint8_t b) { return b != 0xFF; });
    // 54 is what is not filler: 00 01, the zero, 19 bytes of prefix and 32 of digest. So 62 bytes
    // give 8 of FF and 128 give 74.
    EXPECT_EQ(padding - (block.begin() + 2), static_cast<std::ptrdiff_t>(k - 54));
    EXPECT_EQ(Bytes(block.end() - 32, block.end()), abcDigest);
}

INSTANTIATE_TEST_SUITE_P(RSAPadding, KeySizes,
                         ::testing::Values(KeySizeCase{0, false}, KeySizeCase{51, false},
                                           KeySizeCase{61, false}, KeySizeCase{62, true},
                                           KeySizeCase{128, true}, KeySizeCase{256, true},
                                           KeySizeCase{512, true}));

TEST(RSAPadding, MinimalBlockHasExactlyEightFF) {
    const Bytes block = RSAPadding::pkcs1SHA256({}, 62);
    EXPECT_EQ(Bytes(block.begin(), block.begin() + 11), bytesFromHex("00 01 FF FF FF FF FF FF FF FF 00"));
}

TEST(RSAPadding, DigestOfTheWrongSizeIsRefused) {
    // abcDigest has 32 bytes, while SHA-384 gives 48 and SHA-512 gives 64.
    EXPECT_THROW(RSAPadding::pkcs1(Digest::sha384, abcDigest, 256), std::invalid_argument);
    EXPECT_THROW(RSAPadding::pss(Digest::sha512, Digest::sha512, abcDigest, 32, 2048), std::invalid_argument);
}

struct DigestCase {
    std::string name;
    Digest digest;
};

class Digests : public ::testing::TestWithParam<DigestCase> {};

// The card's raw signature of each block must be a standard signature OpenSSL accepts.
TEST_P(Digests, PKCS1BlockSignedRawVerifies) {
    const Digest digest = GetParam().digest;
    const Bytes message(1000, 0x5A);
    const Bytes hash = RSAPadding::digestOf(digest, message);
    ASSERT_EQ(hash.size(), RSAPadding::digestSize(digest));
    const Bytes signature = rawPrivate(testKey(2048), RSAPadding::pkcs1(digest, hash, 256));

    // Verification gets the digest, not the message: OpenSSL takes the padding off the signature
    // and compares what is inside with hash. The options can be set only after verify_init.
    const auto verifying = contextFor(testKey(2048));
    ASSERT_TRUE(verifying && EVP_PKEY_verify_init(verifying.get()) == 1 &&
                EVP_PKEY_CTX_set_rsa_padding(verifying.get(), RSA_PKCS1_PADDING) == 1 &&
                EVP_PKEY_CTX_set_signature_md(verifying.get(), RSAPadding::messageDigest(digest)) == 1);
    EXPECT_EQ(EVP_PKEY_verify(verifying.get(), signature.data(), signature.size(), hash.data(), hash.size()),
              1);
}

TEST_P(Digests, PSSBlockSignedRawVerifiesWithTheSaltLength) {
    const Digest digest = GetParam().digest;
    const Bytes hash = RSAPadding::digestOf(digest, abc);
    // PSS fills bits - 1 bits, rounded up to bytes, which is (bits + 6) / 8: 256 for 2048 and 128
    // for 1025. Digest, salt and 2 more bytes must fit, so SHA-512 with a 64-byte salt needs 130
    // and is skipped at 1025 bits.
    for (const unsigned bits : {2048U, 1025U}) {
        for (const std::size_t salt : {std::size_t{0}, RSAPadding::digestSize(digest)}) {
            // SHA-512 with a salt as long as the hash needs more than 1025 bits.
            if ((bits + 6) / 8 < RSAPadding::digestSize(digest) + salt + 2) continue;
            SCOPED_TRACE(std::to_string(bits) + " bits, salt " + std::to_string(salt));
            EVP_PKEY* key = testKey(bits);
            const Bytes block = RSAPadding::pss(digest, digest, hash, salt, bits);
            ASSERT_EQ(block.size(), (bits + 7) / 8);
            const Bytes signature = rawPrivate(key, block);

            const auto verifying = contextFor(key);
            ASSERT_TRUE(
                verifying && EVP_PKEY_verify_init(verifying.get()) == 1 &&
                EVP_PKEY_CTX_set_rsa_padding(verifying.get(), RSA_PKCS1_PSS_PADDING) == 1 &&
                EVP_PKEY_CTX_set_signature_md(verifying.get(), RSAPadding::messageDigest(digest)) == 1 &&
                EVP_PKEY_CTX_set_rsa_mgf1_md(verifying.get(), RSAPadding::messageDigest(digest)) == 1 &&
                EVP_PKEY_CTX_set_rsa_pss_saltlen(verifying.get(), static_cast<int>(salt)) == 1);
            // The salt length was set to an exact number, so a block made with another length is
            // rejected, not detected and accepted.
            EXPECT_EQ(EVP_PKEY_verify(verifying.get(), signature.data(), signature.size(), hash.data(),
                                      hash.size()),
                      1);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(RSAPadding, Digests,
                         ::testing::Values(DigestCase{"SHA1", Digest::sha1},
                                           DigestCase{"SHA256", Digest::sha256},
                                           DigestCase{"SHA384", Digest::sha384},
                                           DigestCase{"SHA512", Digest::sha512}),
                         [](const auto& testCase) { return testCase.param.name; });

TEST(RSAPadding, PSSBlocksDifferEachTimeByTheSalt) {
    EXPECT_NE(RSAPadding::pss(Digest::sha256, Digest::sha256, abcDigest, 32, 2048),
              RSAPadding::pss(Digest::sha256, Digest::sha256, abcDigest, 32, 2048));
}

TEST(RSAPadding, PSSSaltThatDoesNotFitIsRefused) {
    // 1024 bits: 128 bytes hold at most a 94-byte salt with SHA-256.
    EXPECT_NO_THROW(RSAPadding::pss(Digest::sha256, Digest::sha256, abcDigest, 94, 1024));
    EXPECT_THROW(RSAPadding::pss(Digest::sha256, Digest::sha256, abcDigest, 95, 1024),
                 RSAPadding::KeyTooSmall);
}

TEST(RSAPadding, Type2PayloadOfAnOpenSSLEncryption) {
    EVP_PKEY* key = testKey(2048);
    const Bytes message{'t', 'a', 'j', 'n', 'a'};
    const auto encrypting = contextFor(key);
    std::size_t size = 256;
    Bytes encrypted(size);
    ASSERT_TRUE(encrypting && EVP_PKEY_encrypt_init(encrypting.get()) == 1 &&
                EVP_PKEY_CTX_set_rsa_padding(encrypting.get(), RSA_PKCS1_PADDING) == 1 &&
                EVP_PKEY_encrypt(encrypting.get(), encrypted.data(), &size, message.data(), message.size()) ==
                    1);
    // The raw operation leaves 00 02, random filler, a zero and the message. The filler has no
    // zero in it, so the first one marks where the message starts.
    EXPECT_EQ(RSAPadding::pkcs1Type2Payload(rawPrivate(key, encrypted)), message);
}

struct Type2Case {
    std::string name;
    std::string hex;
    // An empty value is a message of no bytes, nullopt is a refused block; the two must not be
    // mixed up.
    std::optional<Bytes> payload;
};

class Type2Blocks : public ::testing::TestWithParam<Type2Case> {};

TEST_P(Type2Blocks, AreUnpaddedOrRefused) {
    EXPECT_EQ(RSAPadding::pkcs1Type2Payload(bytesFromHex(GetParam().hex)), GetParam().payload);
}

// The blocks with seven fillers, no separator, type 01 or a set leading byte are 13 bytes long,
// like the accepted first one, so it is their content and not their length that gets them refused.
INSTANTIATE_TEST_SUITE_P(
    RSAPadding, Type2Blocks,
    ::testing::Values(Type2Case{"EightFillerBytes", "00 02 0102030405060708 00 AABB", Bytes{0xAA, 0xBB}},
                      Type2Case{"EmptyMessage", "00 02 0102030405060708 00", Bytes{}},
                      Type2Case{"SevenFillerBytes", "00 02 01020304050607 00 AABBCC", std::nullopt},
                      Type2Case{"NoSeparator", "00 02 0102030405060708090A0B", std::nullopt},
                      Type2Case{"SignatureBlock", "00 01 FFFFFFFFFFFFFFFF 00 AABB", std::nullopt},
                      Type2Case{"LeadingByteSet", "01 02 0102030405060708 00 AABB", std::nullopt},
                      Type2Case{"TooShort", "00 02 00", std::nullopt}),
    [](const auto& testCase) { return testCase.param.name; });

}  // namespace
}  // namespace lumid::card
