// Every call that hands out a list or bytes, asked for the length first, then given a buffer one
// element too small, then one of the length it told: the operation behind it lives through the first
// two and gives the right result at the end.
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "InProcessModule.hpp"
#include "lumid/sim/TestPKI.hpp"

namespace lumid::pkcs11::test {
namespace {

const Bytes message = {'p', 'o', 'r', 'u', 'k', 'a'};

// Holds the inputs that the cases' lambdas share, so one value lives from the start of an
// operation through all three calls.
class Outputs : public LoggedInModule {
public:
    // A writable copy of the constant message, because the PKCS#11 functions take their input
    // through non-const pointers.
    Bytes data = message;
    // Filled once by the Decrypt case's begin step and read again by each of its calls.
    Bytes encrypted;
};

// The output of one call as bytes, whatever its element type.
struct Output {
    // One CK_ULONG is reserved per element, so the storage is never smaller than the stated count:
    // the elements here are either single bytes or CK_ULONG-sized IDs and types.
    std::vector<CK_ULONG> storage;  // aligned for every element type
    CK_ULONG count = 0;             // in elements

    void* buffer() { return storage.data(); }
};

struct FillCase {
    std::string name;
    std::size_t elementSize;
    // Runs once, before the length query, and is left empty for calls that need no operation. Its
    // expectations do not stop the test by themselves; the test body looks for failures right
    // after it.
    std::function<void(Outputs&)> begin;  // starts the operation, if the call has one
    // The call with `out` (null for the length query) and its count.
    std::function<CK_RV(Outputs&, void* out, CK_ULONG* count)> call;
    // Gets only the bytes that the last call reported, not the whole buffer.
    std::function<void(Outputs&, const Bytes& result)> check;
    // An attribute too large for its buffer tells no length.
    bool tooSmallTellsLength = true;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the struct's
// raw bytes.
void PrintTo(const FillCase& fillCase, std::ostream* out) {
    *out << fillCase.name;
}

class SizeThenFill : public Outputs, public ::testing::WithParamInterface<FillCase> {};

// Makes the three calls on one operation, with begin run only once. If the length query or the
// refused call ended the operation or took in the input a second time, the last call would fail or
// give a result that check rejects.
TEST_P(SizeThenFill, TellsTheLengthRefusesASmallBufferThenFills) {
    const FillCase& fillCase = GetParam();
    // An empty std::function throws when called, so cases without a begin step are skipped here.
    if (fillCase.begin) fillCase.begin(*this);
    ASSERT_FALSE(HasFailure());

    // Deliberately above the limit of 4096 below: a call that returns CKR_OK without writing the
    // count leaves 12345 and fails.
    CK_ULONG needed = 12345;
    ASSERT_EQ(fillCase.call(*this, nullptr, &needed), CKR_OK);
    // Must hold before the small buffer is set up, since needed - 1 would wrap around to the
    // largest CK_ULONG for 0.
    ASSERT_GT(needed, 0U);
    ASSERT_LT(needed, 4096U);

    // The storage has room for all the elements and only the count is one short. For a single
    // slot, needed is 1 and the count 0; storage of needed - 1 elements would be empty and could
    // have a null pointer, which turns the call into another length query.
    Output small{std::vector<CK_ULONG>(needed), needed - 1};
    EXPECT_EQ(fillCase.call(*this, small.buffer(), &small.count), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(small.count, fillCase.tooSmallTellsLength ? needed : CK_UNAVAILABLE_INFORMATION);

    Output exact{std::vector<CK_ULONG>(needed), needed};
    ASSERT_EQ(fillCase.call(*this, exact.buffer(), &exact.count), CKR_OK);
    // The count may shrink, as when decryption drops the padding, but must not grow, because the
    // next lines read that many elements from the buffer.
    ASSERT_LE(exact.count, needed);
    const auto* bytes = static_cast<const unsigned char*>(exact.buffer());
    // Converts elements to bytes: 14 mechanisms of 8 bytes each, for example, make 112 bytes.
    fillCase.check(*this, Bytes(bytes, bytes + exact.count * fillCase.elementSize));
}

// Undoes the flattening to bytes: 112 bytes give 14 values of 8 bytes. Copying with memcpy avoids
// reading T through a byte pointer that may not be aligned for it.
template <class T>
std::vector<T> elements(const Bytes& bytes) {
    std::vector<T> values(bytes.size() / sizeof(T));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
    return values;
}

CK_BYTE_PTR byteBuffer(void* out) {
    return static_cast<CK_BYTE_PTR>(out);
}

void startSigning(Outputs& o) {
    CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
    EXPECT_EQ(o.p11()->C_SignInit(o.session, &mechanism, o.authKey), CKR_OK);
}

void startDigest(Outputs& o) {
    CK_MECHANISM mechanism{CKM_SHA256, nullptr, 0};
    EXPECT_EQ(o.p11()->C_DigestInit(o.session, &mechanism), CKR_OK);
}

// Checks against the whole message, so SignFinal's two parts must give a signature over the same
// six bytes as Sign's single call.
void isTheSignature(Outputs&, const Bytes& result) {
    EXPECT_TRUE(verifiesWithAuthKey(message, result));
}

// SHA-256 has one right answer, so a fixed value serves both the one-call and the multi-part
// digest.
void isTheDigest(Outputs&, const Bytes& result) {
    EXPECT_EQ(result, bytesFromHex("fca2c5df951ec625c60ee3bc26eddec88668995f8337df817f6ff89d36721a44"));
}

INSTANTIATE_TEST_SUITE_P(
    Calls, SizeThenFill,
    ::testing::Values(
        FillCase{"SlotsWithToken",
                 sizeof(CK_SLOT_ID),
                 {},
                 [](Outputs& o, void* out, CK_ULONG* count) {
                     return o.p11()->C_GetSlotList(CK_TRUE, static_cast<CK_SLOT_ID_PTR>(out), count);
                 },
                 [](Outputs&, const Bytes& result) {
                     // The braces make a vector of one element, slot ID 0, not an empty one.
                     EXPECT_EQ(elements<CK_SLOT_ID>(result), std::vector<CK_SLOT_ID>{0});
                 }},
        FillCase{"AllSlots",
                 sizeof(CK_SLOT_ID),
                 {},
                 [](Outputs& o, void* out, CK_ULONG* count) {
                     return o.p11()->C_GetSlotList(CK_FALSE, static_cast<CK_SLOT_ID_PTR>(out), count);
                 },
                 [](Outputs&, const Bytes& result) {
                     EXPECT_EQ(elements<CK_SLOT_ID>(result), std::vector<CK_SLOT_ID>{0});
                 }},
        FillCase{
            "Mechanisms",
            sizeof(CK_MECHANISM_TYPE),
            {},
            [](Outputs& o, void* out, CK_ULONG* count) {
                return o.p11()->C_GetMechanismList(0, static_cast<CK_MECHANISM_TYPE_PTR>(out), count);
            },
            [](Outputs&, const Bytes& result) {
                const auto types = elements<CK_MECHANISM_TYPE>(result);
                // The exact size means that adding or removing a mechanism in the module must
                // change this number too; the loop below looks for only three of them.
                EXPECT_EQ(types.size(), 14U);
                for (const CK_MECHANISM_TYPE type : {CKM_RSA_PKCS, CKM_SHA256_RSA_PKCS_PSS, CKM_SHA512}) {
                    EXPECT_NE(std::find(types.begin(), types.end(), type), types.end()) << type;
                }
            }},
        FillCase{"CertificateValue",
                 1,
                 {},
                 [](Outputs& o, void* out, CK_ULONG* count) {
                     // Fits the attribute call to the common shape: ulValueLen carries the count
                     // in, and is copied back even on failure, because the test also examines the
                     // count after the refused call.
                     CK_ATTRIBUTE value{CKA_VALUE, out, *count};
                     const CK_RV rv = o.p11()->C_GetAttributeValue(o.session, o.authCertificate, &value, 1);
                     *count = value.ulValueLen;
                     return rv;
                 },
                 [](Outputs&, const Bytes& result) {
                     EXPECT_EQ(result, sharedPKI().certificateDER(sim::PKIRole::auth));
                 },
                 false},
        FillCase{"Sign", 1, startSigning,
                 [](Outputs& o, void* out, CK_ULONG* count) {
                     return o.p11()->C_Sign(o.session, o.data.data(), o.data.size(), byteBuffer(out), count);
                 },
                 isTheSignature},
        FillCase{"SignFinal", 1,
                 [](Outputs& o) {
                     startSigning(o);
                     // Splits the six bytes three and three. The updates belong to begin, as
                     // repeating them with each C_SignFinal would lengthen the signed message.
                     EXPECT_EQ(o.p11()->C_SignUpdate(o.session, o.data.data(), 3), CKR_OK);
                     EXPECT_EQ(o.p11()->C_SignUpdate(o.session, o.data.data() + 3, o.data.size() - 3),
                               CKR_OK);
                 },
                 [](Outputs& o, void* out, CK_ULONG* count) {
                     return o.p11()->C_SignFinal(o.session, byteBuffer(out), count);
                 },
                 isTheSignature},
        FillCase{"Digest", 1, startDigest,
                 [](Outputs& o, void* out, CK_ULONG* count) {
                     return o.p11()->C_Digest(o.session, o.data.data(), o.data.size(), byteBuffer(out),
                                              count);
                 },
                 isTheDigest},
        FillCase{"DigestFinal", 1,
                 [](Outputs& o) {
                     startDigest(o);
                     EXPECT_EQ(o.p11()->C_DigestUpdate(o.session, o.data.data(), o.data.size()), CKR_OK);
                 },
                 [](Outputs& o, void* out, CK_ULONG* count) {
                     return o.p11()->C_DigestFinal(o.session, byteBuffer(out), count);
                 },
                 isTheDigest},
        // The length told is the key's; the message is shorter.
        FillCase{"Decrypt", 1,
                 [](Outputs& o) {
                     o.encrypted = encryptedForAuthKey(message);
                     CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
                     EXPECT_EQ(o.p11()->C_DecryptInit(o.session, &mechanism, o.authKey), CKR_OK);
                 },
                 [](Outputs& o, void* out, CK_ULONG* count) {
                     return o.p11()->C_Decrypt(o.session, o.encrypted.data(), o.encrypted.size(),
                                               byteBuffer(out), count);
                 },
                 [](Outputs&, const Bytes& result) { EXPECT_EQ(result, message); }}),
    [](const auto& testCase) { return testCase.param.name; });

// C_GetAttributeValue answers every attribute of the template by the same rule, each on its own.
TEST_F(Outputs, AttributesAreAnsweredEachOnItsOwn) {
    // Starts as 0, which is CKO_DATA, so finding CKO_CERTIFICATE later proves that the value was
    // written.
    CK_OBJECT_CLASS objectClass = 0;
    Bytes small(3);
    CK_ATTRIBUTE attributes[] = {
        {CKA_CLASS, &objectClass, sizeof objectClass},  // fits
        {CKA_VALUE, small.data(), small.size()},        // too small
        {CKA_MODULUS, nullptr, 0},                      // no such attribute on a certificate
        {CKA_SUBJECT, nullptr, 0},                      // length only
    };
    // Two attributes fail for different reasons, and the call has one return value: the missing
    // type is expected to win over the small buffer. The fourth attribute must still be answered
    // after both failures.
    EXPECT_EQ(p11_->C_GetAttributeValue(session, authCertificate, attributes, 4), CKR_ATTRIBUTE_TYPE_INVALID);
    EXPECT_EQ(objectClass, static_cast<CK_OBJECT_CLASS>(CKO_CERTIFICATE));
    EXPECT_EQ(attributes[0].ulValueLen, sizeof objectClass);
    EXPECT_EQ(attributes[1].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(attributes[2].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    const auto certificate = sharedPKI().certificate(sim::PKIRole::auth);
    // With a null output, i2d_X509_NAME only returns the length of the encoding. The name belongs
    // to the certificate, which therefore has to stay alive in its variable.
    EXPECT_EQ(attributes[3].ulValueLen,
              static_cast<CK_ULONG>(i2d_X509_NAME(X509_get_subject_name(certificate.get()), nullptr)));
}

}  // namespace
}  // namespace lumid::pkcs11::test
