// MANAGE SECURITY ENVIRONMENT and PERFORM SECURITY OPERATION: the card's raw RSA with its two keys.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include "SimTestSupport.hpp"
#include "lumid/sim/CardLayout.hpp"

namespace lumid::sim::test {
namespace {

// Gives each test a new card with the PKCS#15 application already selected, because setting a key
// fails without it. The PIN is not verified here; tests that need it do so themselves. The card
// must stay declared before the terminal, since members are initialised in declaration order and
// the terminal is built from *card.
class KeyOperations : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(terminal.selectPKCS15().sw, 0x9000); }

    std::shared_ptr<VirtualCard> card = makeCard();
    Terminal terminal{*card};
};

// Makes a filler block whose first byte decides its size as a number: with 0x00 in front, a
// 256-byte block is below a 2048-bit modulus. The size must be at least 1, because the first byte
// is written unconditionally.
Bytes block(std::size_t size, std::uint8_t first) {
    Bytes bytes(size, 0x5A);
    bytes[0] = first;
    return bytes;
}

// The public-key half of raw RSA, for a block the card is to decipher.
Bytes encryptRaw(X509& certificate, ByteView plain) {
    // X509_get0_pubkey lends the certificate's key without passing ownership, so only the context
    // is freed here.
    const openssl::EVPKeyContextPtr context(EVP_PKEY_CTX_new(X509_get0_pubkey(&certificate), nullptr));
    std::size_t size = 0;
    // The call with a null output buffer encrypts nothing and only reports the size needed. With
    // RSA_NO_PADDING the input must be exactly as long as the modulus, 256 bytes for these keys.
    EXPECT_TRUE(context && EVP_PKEY_encrypt_init(context.get()) == 1 &&
                EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_NO_PADDING) == 1 &&
                EVP_PKEY_encrypt(context.get(), nullptr, &size, plain.data(), plain.size()) == 1);
    Bytes cipher(size);
    EXPECT_EQ(EVP_PKEY_encrypt(context.get(), cipher.data(), &size, plain.data(), plain.size()), 1);
    // The second call stores the number of bytes actually written in size, so the buffer is cut to
    // that.
    cipher.resize(size);
    return cipher;
}

// Pairs a key on the card with the certificate that must verify its signatures and with the one
// that must not.
struct SigningCase {
    const char* name;
    PKIRole role;
    PKIRole other;
    std::uint16_t key;
};

// Uses WithParamInterface because KeyOperations already derives from ::testing::Test;
// TestWithParam would bring in that base a second time.
class Signatures : public KeyOperations, public ::testing::WithParamInterface<SigningCase> {};

TEST_P(Signatures, VerifyWithTheCertificatesPublicKey) {
    ASSERT_EQ(terminal.verify("1234").sw, 0x9000);
    ASSERT_EQ(terminal.setKey(GetParam().key).sw, 0x9000);
    const Bytes message = asBytes("Lumid: probni potpis");

    // The host builds the whole padded block and the card only applies the private key to it. The
    // first argument selects the operation: false signs, true deciphers.
    const auto answer = terminal.privateKeyOperation(false, pkcs1SignatureBlock(message));
    ASSERT_EQ(answer.sw, 0x9000);
    EXPECT_EQ(answer.data.size(), 256u);
    EXPECT_TRUE(verifySHA256Signature(*sharedPKI().certificate(GetParam().role), message, answer.data));
    // Checking against the other certificate catches a card that signs with the same key whatever
    // key was set.
    EXPECT_FALSE(verifySHA256Signature(*sharedPKI().certificate(GetParam().other), message, answer.data));
}

INSTANTIATE_TEST_SUITE_P(VirtualCard, Signatures,
                         ::testing::Values(SigningCase{"Auth", PKIRole::auth, PKIRole::sign, layout::authKey},
                                           SigningCase{"Sign", PKIRole::sign, PKIRole::auth,
                                                       layout::signKey}),
                         CaseName{});

// Encrypts with the public key from the certificate and expects the card to return the full 256
// bytes, leading zero included. The card therefore strips no padding; that is left to the host.
TEST_F(KeyOperations, AuthKeyDeciphers) {
    Bytes plain(256);
    ASSERT_EQ(RAND_bytes(plain.data(), static_cast<int>(plain.size())), 1);
    plain[0] = 0x00;  // below the modulus
    const Bytes cipher = encryptRaw(*sharedPKI().certificate(PKIRole::auth), plain);

    ASSERT_EQ(terminal.verify("1234").sw, 0x9000);
    ASSERT_EQ(terminal.setKey(layout::authKey).sw, 0x9000);
    const auto answer = terminal.privateKeyOperation(true, cipher);
    EXPECT_EQ(answer.sw, 0x9000);
    EXPECT_EQ(answer.data, plain);
}

// Describes the state before the command and the command itself. An empty key means that no key is
// set, and an empty le that the command carries no Le.
struct RefusalCase {
    const char* name;
    bool pinVerified;
    std::optional<std::uint16_t> key;
    std::uint8_t p1;
    Bytes block;
    std::optional<std::size_t> le;
    std::uint16_t sw;
};

class OperationRefusals : public KeyOperations, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(OperationRefusals, AnswerWithAStatusWordOnly) {
    const auto& refusal = GetParam();
    if (refusal.pinVerified) {
        ASSERT_EQ(terminal.verify("1234").sw, 0x9000);
    }
    if (refusal.key) {
        ASSERT_EQ(terminal.setKey(*refusal.key).sw, 0x9000);
    }
    // The first byte of the block travels in P2 and the rest as command data, so 256 bytes fit a
    // short APDU whose data field ends at 255. The block must therefore not be empty.
    const auto answer =
        terminal.command(0x2A, refusal.p1, refusal.block[0], ByteView(refusal.block).subspan(1), refusal.le);
    EXPECT_EQ(answer.sw, refusal.sw);
    EXPECT_TRUE(answer.data.empty());
}

// The rows without a PIN do set a key, which shows that setting one needs no PIN and that 6982
// comes from the operation. 6985 means that no key is set or that the key does not suit the
// operation, as when the signing key is asked to decipher. 6A80 covers a block of the wrong
// length, or one too large as a number: 256 bytes of FF exceed any 2048-bit modulus. An Le of 128
// is refused with 6700 because the result takes 256 bytes.
INSTANTIATE_TEST_SUITE_P(
    VirtualCard, OperationRefusals,
    ::testing::Values(
        RefusalCase{"WithoutPIN", false, layout::authKey, 0x9E, block(256, 0x00), 256, 0x6982},
        RefusalCase{"DecipherWithoutPIN", false, layout::authKey, 0x80, block(256, 0x00), 256, 0x6982},
        RefusalCase{"WithoutKey", true, std::nullopt, 0x9E, block(256, 0x00), 256, 0x6985},
        RefusalCase{"DecipherWithTheSigningKey", true, layout::signKey, 0x80, block(256, 0x00), 256, 0x6985},
        RefusalCase{"ShortBlock", true, layout::authKey, 0x9E, block(255, 0x00), 256, 0x6A80},
        RefusalCase{"TwoByteBlock", true, layout::authKey, 0x9E, block(2, 0x00), 256, 0x6A80},
        RefusalCase{"BlockNotBelowTheModulus", true, layout::authKey, 0x9E, Bytes(256, 0xFF), 256, 0x6A80},
        RefusalCase{"WithoutLe", true, layout::authKey, 0x9E, block(256, 0x00), std::nullopt, 0x6700},
        RefusalCase{"LeBelowTheModulus", true, layout::authKey, 0x9E, block(256, 0x00), 128, 0x6700},
        RefusalCase{"UnknownOperation", true, layout::authKey, 0x9A, block(256, 0x00), 256, 0x6A86}),
    CaseName{});

struct EnvironmentCase {
    const char* name;
    const char* apdu;
    std::uint16_t sw;
};

class EnvironmentRefusals : public KeyOperations, public ::testing::WithParamInterface<EnvironmentCase> {};

// A refused environment also drops the key set before it.
TEST_P(EnvironmentRefusals, LeaveNoKeySet) {
    // Verifying the PIN and setting a valid key first makes the final 6985 conclusive: the PIN is
    // in order, so the refused command must have dropped the key.
    ASSERT_EQ(terminal.verify("1234").sw, 0x9000);
    ASSERT_EQ(terminal.setKey(layout::authKey).sw, 0x9000);
    EXPECT_EQ(terminal.send(GetParam().apdu).sw, GetParam().sw);
    EXPECT_EQ(terminal.privateKeyOperation(false, block(256, 0x00)).sw, 0x6985);
}

// The accepted template is 80 01 00 followed by 84 02 and a two-byte key reference, and each row
// spoils one thing. In the truncated one, tag 84 announces 2 bytes but only 60 follows, although
// Lc matches the 6 bytes sent. A well-formed reference to a key the card lacks gives 6A88, unlike
// the 6A80 of a bad template.
INSTANTIATE_TEST_SUITE_P(
    VirtualCard, EnvironmentRefusals,
    ::testing::Values(EnvironmentCase{"UnknownKey", "00 22 41 B6 07 80 01 00 84 02 60 10", 0x6A88},
                      EnvironmentCase{"OtherAlgorithm", "00 22 41 B6 07 80 01 05 84 02 60 04", 0x6A80},
                      EnvironmentCase{"TruncatedTemplate", "00 22 41 B6 06 80 01 00 84 02 60", 0x6A80},
                      EnvironmentCase{"NoKeyReference", "00 22 41 B6 03 80 01 00", 0x6A80},
                      EnvironmentCase{"UnknownTag", "00 22 41 B6 04 83 02 60 04", 0x6A80}),
    CaseName{});

TEST_F(KeyOperations, EnvironmentNeedsItsParametersAndApplication) {
    EXPECT_EQ(terminal.send("00 22 81 B6 07 80 01 00 84 02 60 04").sw, 0x6A86);
    // The reset deselects the application, so even a valid key reference is not found.
    card->reset();
    EXPECT_EQ(terminal.setKey(layout::authKey).sw, 0x6A88);
}

TEST_F(KeyOperations, SelectingTheApplicationAgainDropsTheKey) {
    ASSERT_EQ(terminal.verify("1234").sw, 0x9000);
    ASSERT_EQ(terminal.setKey(layout::signKey).sw, 0x9000);
    ASSERT_EQ(terminal.selectPKCS15().sw, 0x9000);
    EXPECT_EQ(terminal.privateKeyOperation(false, block(256, 0x00)).sw, 0x6985);
}

// The key is set again after the reset, so the PIN is the one thing lacking and the status is 6982
// and not 6985.
TEST_F(KeyOperations, ResetRequiresThePINAgain) {
    ASSERT_EQ(terminal.verify("1234").sw, 0x9000);
    card->reset();
    ASSERT_EQ(terminal.selectPKCS15().sw, 0x9000);
    ASSERT_EQ(terminal.setKey(layout::signKey).sw, 0x9000);
    EXPECT_EQ(terminal.privateKeyOperation(false, block(256, 0x00)).sw, 0x6982);
}

}  // namespace
}  // namespace lumid::sim::test
