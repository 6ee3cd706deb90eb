// The digest mechanisms, made on the host, as programs that look for them on the signing token use
// them.
#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "InProcessModule.hpp"

namespace lumid::pkcs11::test {
namespace {

// These five split the slot's mechanisms in two: each of them must carry the digest flag alone,
// and whatever else the slot lists must sign and not digest. A new digest mechanism has to be
// added here, otherwise the second loop of the listing test takes it for a signing one and fails.
const std::vector<CK_MECHANISM_TYPE> digestMechanisms = {CKM_SHA_1, CKM_SHA224, CKM_SHA256, CKM_SHA384,
                                                         CKM_SHA512};

class Digests : public InProcessModule {
protected:
    // A fatal assertion in the base SetUp returns only from that function, so the check keeps a
    // half-made fixture from being used. The card goes in before the session is opened, since a
    // session needs a token in the slot.
    void SetUp() override {
        InProcessModule::SetUp();
        if (HasFatalFailure()) return;
        reader_->insert(cardOf(virtualCard()));
        session_ = openSession();
    }

    // Hands back the bare CK_RV instead of asserting, so that a test can expect a refusal as well
    // as CKR_OK. The mechanism is a local that ends with the call.
    CK_RV init(CK_MECHANISM_TYPE type) {
        CK_MECHANISM mechanism{type, nullptr, 0};
        return p11_->C_DigestInit(session_, &mechanism);
    }

    CK_SESSION_HANDLE session_ = CK_INVALID_HANDLE;
};

TEST_F(Digests, AreListedWithTheDigestFlagAndNoKeySizes) {
    CK_ULONG count = 0;
    ASSERT_EQ(p11_->C_GetMechanismList(slot, nullptr, &count), CKR_OK);
    // The first call, with a null list, gives only the count; the second reads that count as the
    // room in the list.
    std::vector<CK_MECHANISM_TYPE> listed(count);
    ASSERT_EQ(p11_->C_GetMechanismList(slot, listed.data(), &count), CKR_OK);
    for (const CK_MECHANISM_TYPE type : digestMechanisms) {
        SCOPED_TRACE(type);
        EXPECT_NE(std::find(listed.begin(), listed.end(), type), listed.end());
        CK_MECHANISM_INFO info{};
        ASSERT_EQ(p11_->C_GetMechanismInfo(slot, type, &info), CKR_OK);
        // Compared as a whole and not masked, so one more flag beside CKF_DIGEST fails the test.
        EXPECT_EQ(info.flags, static_cast<CK_FLAGS>(CKF_DIGEST));
        EXPECT_EQ(info.ulMinKeySize, 0U);
        EXPECT_EQ(info.ulMaxKeySize, 0U);
    }
    // The card's own mechanisms do not digest.
    for (const CK_MECHANISM_TYPE type : listed) {
        if (std::find(digestMechanisms.begin(), digestMechanisms.end(), type) != digestMechanisms.end())
            continue;
        SCOPED_TRACE(type);
        CK_MECHANISM_INFO info{};
        ASSERT_EQ(p11_->C_GetMechanismInfo(slot, type, &info), CKR_OK);
        EXPECT_TRUE(info.flags & CKF_SIGN);
        EXPECT_FALSE(info.flags & CKF_DIGEST);
        EXPECT_EQ(info.ulMaxKeySize, 2048U);
    }
}

// One row of the table. The name becomes part of the test's name, so it must be unique and keep to
// letters, digits and underscores. The hex text also fixes the expected length: 40 digits for
// SHA-1 mean 20 bytes.
struct KnownAnswer {
    std::string name;
    CK_MECHANISM_TYPE mechanism;
    std::string message;
    std::string digestHex;
};

// GoogleTest finds this by argument-dependent lookup and shows the row's name in its messages
// instead of the bytes of the struct.
void PrintTo(const KnownAnswer& knownAnswer, std::ostream* out) {
    *out << knownAnswer.name;
}

// Digests already brings the GoogleTest base class, so only the parameter interface is added;
// TestWithParam would bring that base a second time.
class DigestKnownAnswers : public Digests, public ::testing::WithParamInterface<KnownAnswer> {
protected:
    // Gives a fresh, writable copy, because C_Digest and C_DigestUpdate take pointers to non-const
    // data.
    Bytes message() const { return Bytes(GetParam().message.begin(), GetParam().message.end()); }
    Bytes expected() const { return bytesFromHex(GetParam().digestHex); }
};

// The size first, a buffer too small, then the digest; the operation ends with it.
TEST_P(DigestKnownAnswers, InOnePart) {
    Bytes data = message();
    ASSERT_EQ(init(GetParam().mechanism), CKR_OK);
    CK_ULONG length = 0;
    // A null digest buffer asks for the size only and must leave the operation open. In the rows
    // with an empty message the data pointer may be null as well, with a length of 0.
    ASSERT_EQ(p11_->C_Digest(session_, data.data(), data.size(), nullptr, &length), CKR_OK);
    ASSERT_EQ(length, expected().size());
    // One byte short, for example 19 for SHA-1. The refusal must report the full 20 again and keep
    // the operation open, or the next call could not succeed.
    Bytes digest(length - 1);
    length = digest.size();
    ASSERT_EQ(p11_->C_Digest(session_, data.data(), data.size(), digest.data(), &length),
              CKR_BUFFER_TOO_SMALL);
    ASSERT_EQ(length, expected().size());
    // Ten bytes too many, for example 30 for SHA-1: length must come back as 20, and the resize
    // below cuts the rest before the comparison.
    digest.resize(length + 10);
    length = digest.size();
    ASSERT_EQ(p11_->C_Digest(session_, data.data(), data.size(), digest.data(), &length), CKR_OK);
    digest.resize(length);
    EXPECT_EQ(digest, expected());
    EXPECT_EQ(p11_->C_Digest(session_, data.data(), data.size(), digest.data(), &length),
              CKR_OPERATION_NOT_INITIALIZED);
}

// The message a byte at a time, with a size query in the middle of the end.
TEST_P(DigestKnownAnswers, InParts) {
    Bytes data = message();
    ASSERT_EQ(init(GetParam().mechanism), CKR_OK);
    // A null part of length 0 is accepted and adds nothing. With an empty message the loop below
    // does not run, so this is the only update.
    ASSERT_EQ(p11_->C_DigestUpdate(session_, nullptr, 0), CKR_OK);
    for (auto& byte : data) ASSERT_EQ(p11_->C_DigestUpdate(session_, &byte, 1), CKR_OK);
    CK_ULONG length = 0;
    // The size query must not close the hash: the same call with a buffer still has to give the
    // digest afterwards.
    ASSERT_EQ(p11_->C_DigestFinal(session_, nullptr, &length), CKR_OK);
    Bytes digest(length);
    ASSERT_EQ(p11_->C_DigestFinal(session_, digest.data(), &length), CKR_OK);
    EXPECT_EQ(digest, expected());
    EXPECT_EQ(p11_->C_DigestFinal(session_, digest.data(), &length), CKR_OPERATION_NOT_INITIALIZED);
}

const std::string abc = "abc";
// These are 56 bytes. SHA-1, SHA-224 and SHA-256 add at least 9 bytes of padding, which makes 65
// and spills into a second block of 64. SHA-384 has blocks of 128 bytes and adds at least 17, so
// there the message still fits one block.
const std::string twoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

// The examples of FIPS 180.
INSTANTIATE_TEST_SUITE_P(
    FIPS180, DigestKnownAnswers,
    ::testing::Values(KnownAnswer{"SHA1_abc", CKM_SHA_1, abc, "a9993e364706816aba3e25717850c26c9cd0d89d"},
                      KnownAnswer{"SHA1_Empty", CKM_SHA_1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
                      KnownAnswer{"SHA1_TwoBlocks", CKM_SHA_1, twoBlocks,
                                  "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
                      KnownAnswer{"SHA224_abc", CKM_SHA224, abc,
                                  "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
                      KnownAnswer{"SHA224_TwoBlocks", CKM_SHA224, twoBlocks,
                                  "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525"},
                      KnownAnswer{"SHA256_abc", CKM_SHA256, abc,
                                  "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
                      KnownAnswer{"SHA256_Empty", CKM_SHA256, "",
                                  "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
                      KnownAnswer{"SHA256_TwoBlocks", CKM_SHA256, twoBlocks,
                                  "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
                      KnownAnswer{"SHA384_abc", CKM_SHA384, abc,
                                  "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed"
                                  "8086072ba1e7cc2358baeca134c825a7"},
                      KnownAnswer{"SHA384_TwoBlocks", CKM_SHA384, twoBlocks,
                                  "3391fdddfc8dc7393707a65b1b4709397cf8b1d162af05abfe8f450de5f36bc6"
                                  "b0455a8520bc4e6f5fe95b1fe3c8452b"},
                      KnownAnswer{"SHA512_abc", CKM_SHA512, abc,
                                  "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                                  "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
                      KnownAnswer{"SHA512_Empty", CKM_SHA512, "",
                                  "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
                                  "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"}),
    [](const auto& testCase) { return testCase.param.name; });

// The order matters: the calls without an operation come first, then the refused starts, which
// must leave nothing open, or the first good init after them would answer CKR_OPERATION_ACTIVE.
TEST_F(Digests, RefuseWhatIsNoDigestOperation) {
    Bytes data = {'a'};
    // Room for the longest digest here, SHA-512 with 64 bytes, so that no refusal can come from
    // the buffer's size.
    Bytes digest(64);
    CK_ULONG length = digest.size();
    EXPECT_EQ(p11_->C_Digest(session_, data.data(), data.size(), digest.data(), &length),
              CKR_OPERATION_NOT_INITIALIZED);
    EXPECT_EQ(p11_->C_DigestUpdate(session_, data.data(), data.size()), CKR_OPERATION_NOT_INITIALIZED);
    EXPECT_EQ(p11_->C_DigestFinal(session_, digest.data(), &length), CKR_OPERATION_NOT_INITIALIZED);

    EXPECT_EQ(init(CKM_MD5), CKR_MECHANISM_INVALID);
    EXPECT_EQ(init(CKM_SHA256_RSA_PKCS), CKR_MECHANISM_INVALID);
    // The mechanism itself is a good one, so the answer can only concern the parameter.
    CK_ULONG parameter = 0;
    CK_MECHANISM withParameter{CKM_SHA256, &parameter, sizeof parameter};
    EXPECT_EQ(p11_->C_DigestInit(session_, &withParameter), CKR_MECHANISM_PARAM_INVALID);
    EXPECT_EQ(p11_->C_DigestInit(session_, nullptr), CKR_ARGUMENTS_BAD);
    // The parameter is wrong here too; the answer shows that the session handle is checked before
    // it.
    EXPECT_EQ(p11_->C_DigestInit(session_ + 100, &withParameter), CKR_SESSION_HANDLE_INVALID);

    // One operation at a time; after parts only C_DigestFinal ends it.
    ASSERT_EQ(init(CKM_SHA256), CKR_OK);
    // A signing mechanism would be refused as invalid with no operation open, as above. Here the
    // open operation is reported first.
    EXPECT_EQ(init(CKM_SHA1_RSA_PKCS), CKR_OPERATION_ACTIVE);
    EXPECT_EQ(init(CKM_SHA256), CKR_OPERATION_ACTIVE);
    ASSERT_EQ(p11_->C_DigestUpdate(session_, data.data(), data.size()), CKR_OK);
    // The refused call must neither end the operation nor add its data: the digest expected below
    // is that of a single 'a'.
    EXPECT_EQ(p11_->C_Digest(session_, data.data(), data.size(), digest.data(), &length),
              CKR_OPERATION_ACTIVE);
    ASSERT_EQ(p11_->C_DigestFinal(session_, digest.data(), &length), CKR_OK);
    digest.resize(length);
    EXPECT_EQ(digest, bytesFromHex("ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb"));

    // Bad arguments end the operation.
    ASSERT_EQ(init(CKM_SHA256), CKR_OK);
    // Null is refused because the length is 4; null with length 0 is accepted, as the test in
    // parts shows.
    EXPECT_EQ(p11_->C_DigestUpdate(session_, nullptr, 4), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(p11_->C_DigestFinal(session_, digest.data(), &length), CKR_OPERATION_NOT_INITIALIZED);
    ASSERT_EQ(init(CKM_SHA256), CKR_OK);
    EXPECT_EQ(p11_->C_Digest(session_, data.data(), data.size(), digest.data(), nullptr), CKR_ARGUMENTS_BAD);
    // Success proves that the null length pointer ended the operation before; an open one would
    // give CKR_OPERATION_ACTIVE.
    EXPECT_EQ(init(CKM_SHA256), CKR_OK);
}

// A digest needs no login and does not disturb a signature under way in the same session.
TEST_F(Digests, RunBesideASignature) {
    // The login is for the private key; the other digest tests run without one.
    ASSERT_EQ(login(session_, "1234"), CKR_OK);
    CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE wanted{CKA_CLASS, &keyClass, sizeof keyClass};
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    CK_ULONG count = 0;
    ASSERT_EQ(p11_->C_FindObjectsInit(session_, &wanted, 1), CKR_OK);
    ASSERT_EQ(p11_->C_FindObjects(session_, &key, 1, &count), CKR_OK);
    ASSERT_EQ(p11_->C_FindObjectsFinal(session_), CKR_OK);
    // A digest mechanism does not sign.
    CK_MECHANISM digestAsSigning{CKM_SHA256, nullptr, 0};
    // This refusal must leave no signature open, since the next C_SignInit has to succeed.
    EXPECT_EQ(p11_->C_SignInit(session_, &digestAsSigning, key), CKR_MECHANISM_INVALID);
    CK_MECHANISM signing{CKM_SHA256_RSA_PKCS, nullptr, 0};
    ASSERT_EQ(p11_->C_SignInit(session_, &signing, key), CKR_OK);

    Bytes data(abc.begin(), abc.end());
    // The whole digest runs between C_SignInit and C_Sign, so the module has to keep the state of
    // the two operations apart within one session.
    ASSERT_EQ(init(CKM_SHA256), CKR_OK);
    Bytes digest(32);
    CK_ULONG length = digest.size();
    ASSERT_EQ(p11_->C_Digest(session_, data.data(), data.size(), digest.data(), &length), CKR_OK);
    EXPECT_EQ(digest, bytesFromHex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    // 256 bytes hold a signature by a 2048-bit RSA key. Only the success of C_Sign is checked, not
    // the signature's value.
    Bytes signature(256);
    length = signature.size();
    EXPECT_EQ(p11_->C_Sign(session_, data.data(), data.size(), signature.data(), &length), CKR_OK);
}

}  // namespace
}  // namespace lumid::pkcs11::test
