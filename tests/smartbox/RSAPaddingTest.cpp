/*
 * Checks the PKCS#1 v1.5 block that is built for a SHA-256 signature before the raw RSA operation.
 * One test pins the layout byte by byte, and another compares the block with what OpenSSL itself
 * signs. The remaining ones vary the key size around the smallest that fits.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>

#include "FakeCard.hpp"
#include "lumid/smartbox/RSAPadding.hpp"

namespace lumid::smartbox::test {
namespace {

const card::Bytes abc{'a', 'b', 'c'};
// SHA-256 of "abc" (FIPS 180-2, appendix B.1).
const card::Bytes abcDigest =
    card::bytesFromHex("BA7816BF 8F01CFEA 414140DE 5DAE2223 B00361A3 96177A9C B410FF61 F20015AD");
const card::Bytes sha256Prefix =
    card::bytesFromHex("30 31 30 0D 06 09 60 86 48 01 65 03 04 02 01 05 00 04 20");

TEST(RSAPadding, BlockForA2048BitKey) {
    const card::Bytes block = RSAPadding::pkcs1SHA256(abc, 256);
    ASSERT_EQ(block.size(), 256u);
    EXPECT_EQ(block[0], 0x00);
    EXPECT_EQ(block[1], 0x01);
    // The 256 bytes are 00 01, then 202 bytes of FF at 2 to 203, the separator 00 at 204, 19 bytes
    // of prefix from 205 and the 32-byte digest from 224.
    EXPECT_TRUE(
        std::all_of(block.begin() + 2, block.begin() + 204, [](std::uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(block[204], 0x00);
    EXPECT_EQ(card::Bytes(block.begin() + 205, block.begin() + 224), sha256Prefix);
    EXPECT_EQ(card::Bytes(block.begin() + 224, block.end()), abcDigest);
}

TEST(RSAPadding, RawSignatureOfTheBlockIsAStandardSignature) {
    const sim::EVPKeyPtr key = testPKI().privateKey(sim::PKIRole::sign);
    const card::Bytes message(1000, 0x5A);
    const card::Bytes block = RSAPadding::pkcs1SHA256(message, 256);

    // Public-key recovery of a signature made with PKCS#1 padding by OpenSSL gives our block.
    const sim::EVPKeyContextPtr signing(EVP_PKEY_CTX_new(key.get(), nullptr));
    std::size_t size = 256;
    card::Bytes signature(size);
    // With the digest type set, OpenSSL takes a finished hash and adds the SHA-256 prefix itself.
    // That is why the digest is computed separately below, while pkcs1SHA256() takes the message.
    ASSERT_TRUE(signing && EVP_PKEY_sign_init(signing.get()) == 1 &&
                EVP_PKEY_CTX_set_rsa_padding(signing.get(), RSA_PKCS1_PADDING) == 1 &&
                EVP_PKEY_CTX_set_signature_md(signing.get(), EVP_sha256()) == 1);
    unsigned char digest[32];
    ASSERT_EQ(EVP_Digest(message.data(), message.size(), digest, nullptr, EVP_sha256(), nullptr), 1);
    ASSERT_EQ(EVP_PKEY_sign(signing.get(), signature.data(), &size, digest, sizeof digest), 1);

    const sim::EVPKeyContextPtr recovering(EVP_PKEY_CTX_new(key.get(), nullptr));
    card::Bytes recovered(256);
    std::size_t recoveredSize = recovered.size();
    // Without padding, recovery returns the whole block including 00 01 FF. With PKCS#1 padding it
    // would strip what this test wants to compare.
    ASSERT_TRUE(recovering && EVP_PKEY_verify_recover_init(recovering.get()) == 1 &&
                EVP_PKEY_CTX_set_rsa_padding(recovering.get(), RSA_NO_PADDING) == 1);
    ASSERT_EQ(
        EVP_PKEY_verify_recover(recovering.get(), recovered.data(), &recoveredSize, signature.data(), size),
        1);
    recovered.resize(recoveredSize);
    EXPECT_EQ(recovered, block);
}

struct KeySizeCase {
    std::size_t keyBytes;
    bool fits;
};

class KeySizes : public ::testing::TestWithParam<KeySizeCase> {};

TEST_P(KeySizes, FillTheBlockWithFFOrAreTooSmall) {
    const std::size_t k = GetParam().keyBytes;
    if (!GetParam().fits) {
        // A key that is too small has to be refused with this exception, not given a shortened
        // block.
        EXPECT_THROW(RSAPadding::pkcs1SHA256(abc, k), RSAPadding::KeyTooSmall);
        return;
    }
    const card::Bytes block = RSAPadding::pkcs1SHA256(abc, k);
    ASSERT_EQ(block.size(), k);
    const auto padding =
        std::find_if(block.begin() + 2, block.end(), [](std::uint8_t b) { return b != 0xFF; });
    // 54 bytes are not padding: 2 at the front, the separator, 19 of prefix and 32 of digest. So k
    // = 62 leaves 8 bytes of FF and k = 128 leaves 74.
    EXPECT_EQ(padding - (block.begin() + 2), static_cast<std::ptrdiff_t>(k - 54));
    EXPECT_EQ(card::Bytes(block.end() - 32, block.end()), abcDigest);
}

// 61 and 62 stand on either side of the limit of 54 + 8. 51 has room for prefix and digest alone,
// and 0 would wrap around in an unsigned subtraction made before the size check.
INSTANTIATE_TEST_SUITE_P(RSAPadding, KeySizes,
                         ::testing::Values(KeySizeCase{0, false}, KeySizeCase{51, false},
                                           KeySizeCase{61, false}, KeySizeCase{62, true},
                                           KeySizeCase{128, true}, KeySizeCase{256, true},
                                           KeySizeCase{512, true}));

TEST(RSAPadding, MinimalBlockHasExactlyEightFF) {
    // An empty message is valid input, since it has a digest like any other.
    const card::Bytes block = RSAPadding::pkcs1SHA256({}, 62);
    EXPECT_EQ(card::Bytes(block.begin(), block.begin() + 11),
              card::bytesFromHex("00 01 FF FF FF FF FF FF FF FF 00"));
}

}  // namespace
}  // namespace lumid::smartbox::test
