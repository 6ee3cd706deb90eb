// The detached CAdES SignedData, checked with the openssl program and read back with OpenSSL's CMS API.
#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <fstream>
#include <memory>
#include <set>

#include "Process.hpp"
#include "SigningPKI.hpp"
#include "TemporaryDirectory.hpp"
#include "lumid/base/OpenSSL.hpp"
#include "lumid/base/SHA256.hpp"
#include "lumid/pades/CAdESSignature.hpp"

namespace lumid::pades {
namespace {

void writeFile(const std::filesystem::path& path, ByteView bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The decoder advances the pointer it is given, so it gets a local copy. Input it cannot decode
// gives a null pointer, which callers assert on before going further.
openssl::CMSPtr parse(ByteView der) {
    const unsigned char* cursor = der.data();
    return openssl::CMSPtr(d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(der.size())));
}

// Gives null unless there is exactly one signer. The result belongs to the CMS structure, so the
// caller has to keep that alive while using it.
CMS_SignerInfo* onlySigner(CMS_ContentInfo* cms) {
    const auto* signers = CMS_get0_SignerInfos(cms);
    return signers && sk_CMS_SignerInfo_num(signers) == 1 ? sk_CMS_SignerInfo_value(signers, 0) : nullptr;
}

// Returns the bytes of the first value and fits only types OpenSSL holds as a string. An OCTET
// STRING gives its content alone, a SEQUENCE its whole encoding with tag and length. An OBJECT
// IDENTIFIER sits in another member of the union and must not be read this way.
Bytes attributeValue(X509_ATTRIBUTE* attribute) {
    const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, 0);
    const ASN1_STRING* string = value->value.asn1_string;
    return Bytes(ASN1_STRING_get0_data(string), ASN1_STRING_get0_data(string) + ASN1_STRING_length(string));
}

// A card that answers with anything but its key's signature.
class FixedSigner final : public DigestSigner {
public:
    explicit FixedSigner(Bytes answer) : answer_(std::move(answer)) {}
    Bytes signSHA256(ByteView) override { return answer_; }

private:
    Bytes answer_;
};

// Remembers what it timestamps and answers with a fixed DER SEQUENCE.
class RecordingTimestamps final : public TimestampSource {
public:
    Bytes timestampToken(ByteView signatureValue) override {
        // Copies the bytes, because the test compares them after the signing call has returned and
        // the view need not be valid by then.
        asked.assign(signatureValue.begin(), signatureValue.end());
        return token;
    }
    Bytes asked;
    // A SEQUENCE of 6 content bytes, INTEGER 5 and a one-byte OCTET STRING, 8 bytes in all. It is
    // well-formed DER but no real token.
    const Bytes token = bytesFromHex("30 06 02 01 05 04 01 AA");
};

class CAdESSignature : public ::testing::Test {
protected:
    // The directory has to exist before the PKI, which is built on its path. Teardown goes the
    // other way round.
    static void SetUpTestSuite() {
        directory_ = std::make_unique<TemporaryDirectory>("lumid-cades");
        pki_ = std::make_unique<testpki::SigningPKI>(directory_->path());
    }
    static void TearDownTestSuite() {
        pki_.reset();
        directory_.reset();
    }

    // Only the digest reaches makeCAdESSignature, never the data. With the default null timestamp
    // source the result has no unsigned attributes.
    Bytes sign(const Bytes& data, TimestampSource* timestamps = nullptr) {
        testpki::SoftwareDigestSigner key(pki_->signerKey());
        const auto digest = sha256(data);
        return makeCAdESSignature(digest, pki_->certificates(), key, timestamps);
    }

    // openssl cms -verify over `content` with the test CAs.
    static ProcessResult opensslVerify(ByteView signature, ByteView content) {
        // The file names are fixed, so a second call in the same test overwrites the files of the
        // first.
        const auto dir = directory_->path();
        writeFile(dir / "signature.der", signature);
        writeFile(dir / "content.bin", content);
        // The signature is detached, so -content has to supply the data, and -binary keeps it from
        // being handled as text. The verified content goes to /dev/null because only the exit
        // status and the error text matter.
        return runProcess({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in",
                           (dir / "signature.der").string(), "-content", (dir / "content.bin").string(),
                           "-CAfile", pki_->caFile().string(), "-out", "/dev/null"});
    }

    static inline std::unique_ptr<TemporaryDirectory> directory_;
    static inline std::unique_ptr<testpki::SigningPKI> pki_;
    // The zero byte and 0xFF would expose a step that treats the data as a C string or as text.
    const Bytes data_ = Bytes{'%', 'P', 'D', 'F', '-', '1', '.', '7', ' ', 0x00, 0xFF, 'x'};
};

TEST_F(CAdESSignature, VerifiesWithOpenSSLOverTheDataWhoseDigestWasSigned) {
    const auto signature = sign(data_);
    const auto verified = opensslVerify(signature, data_);
    EXPECT_EQ(verified.exitStatus, 0) << verified.err;
    Bytes other = data_;
    // Turns the last byte from 'x' (0x78) into 'y' (0x79), enough to make the digest differ from
    // the signed messageDigest.
    other.back() ^= 1;
    EXPECT_NE(opensslVerify(signature, other).exitStatus, 0) << "other data must not verify";
}

TEST_F(CAdESSignature, SignedAttributesAreExactlyContentTypeMessageDigestAndSigningCertificateV2) {
    // The signature is a temporary that lives until the end of this statement. That is enough, as
    // the decoded structure keeps its own copy.
    const auto cms = parse(sign(data_));
    ASSERT_NE(cms, nullptr);
    EXPECT_EQ(OBJ_obj2nid(CMS_get0_type(cms.get())), NID_pkcs7_signed);
    EXPECT_EQ(CMS_is_detached(cms.get()), 1);
    CMS_SignerInfo* signer = onlySigner(cms.get());
    ASSERT_NE(signer, nullptr);

    // A multiset, so that an attribute present twice fails the comparison below instead of being
    // merged.
    std::multiset<int> types;
    for (int i = 0; i < CMS_signed_get_attr_count(signer); ++i) {
        X509_ATTRIBUTE* attribute = CMS_signed_get_attr(signer, i);
        const int type = OBJ_obj2nid(X509_ATTRIBUTE_get0_object(attribute));
        types.insert(type);
        // With a single value per attribute, looking at index 0 covers all of it.
        EXPECT_EQ(X509_ATTRIBUTE_count(attribute), 1);
        if (type == NID_pkcs9_messageDigest) {
            const auto digest = sha256(data_);
            EXPECT_EQ(attributeValue(attribute), Bytes(digest.begin(), digest.end()));
        }
        if (type == NID_pkcs9_contentType) {
            EXPECT_EQ(OBJ_obj2nid(X509_ATTRIBUTE_get0_type(attribute, 0)->value.object), NID_pkcs7_data);
        }
    }
    // Equality also rules out extras: a signing-time attribute, for instance, would fail here.
    EXPECT_EQ(types, (std::multiset<int>{NID_pkcs9_contentType, NID_pkcs9_messageDigest,
                                         NID_id_smime_aa_signingCertificateV2}));
    // OpenSSL answers -1 when the attribute set is absent altogether; a set that is present but
    // empty would give 0.
    EXPECT_EQ(CMS_unsigned_get_attr_count(signer), -1) << "no unsigned attributes without a timestamp";

    X509_ALGOR* digestAlgorithm = nullptr;
    X509_ALGOR* signatureAlgorithm = nullptr;
    // The algorithm pointers lead into the CMS structure and must not be freed. The key and
    // certificate outputs are not wanted, hence the nulls.
    CMS_SignerInfo_get0_algs(signer, nullptr, nullptr, &digestAlgorithm, &signatureAlgorithm);
    const ASN1_OBJECT* digestObject = nullptr;
    const ASN1_OBJECT* signatureObject = nullptr;
    X509_ALGOR_get0(&digestObject, nullptr, nullptr, digestAlgorithm);
    X509_ALGOR_get0(&signatureObject, nullptr, nullptr, signatureAlgorithm);
    EXPECT_EQ(OBJ_obj2nid(digestObject), NID_sha256);
    // The signature algorithm is expected as plain rsaEncryption, with SHA-256 named only in the
    // separate digest field, not as the combined sha256WithRSAEncryption.
    EXPECT_EQ(OBJ_obj2nid(signatureObject), NID_rsaEncryption);
}

TEST_F(CAdESSignature, CarriesTheSignerAndTheChainOnce) {
    const auto cms = parse(sign(data_));
    ASSERT_NE(cms, nullptr);
    const openssl::Ptr<STACK_OF(X509)> certificates(CMS_get1_certs(cms.get()));
    ASSERT_NE(certificates, nullptr);
    // Compares whole DER encodings, so a certificate carried twice or altered by one byte shows
    // up.
    std::multiset<Bytes> carried;
    for (int i = 0; i < sk_X509_num(certificates.get()); ++i) {
        X509* certificate = sk_X509_value(certificates.get(), i);
        unsigned char* out = nullptr;
        // Given a null output pointer, i2d_X509 allocates the buffer itself, and the next line
        // takes ownership of it.
        const int length = i2d_X509(certificate, &out);
        const openssl::BufferPtr owned(out);
        carried.insert(Bytes(out, out + length));
        X509_free(certificate);  // CMS_get1_certs hands out a reference with each
    }
    EXPECT_EQ(carried, (std::multiset<Bytes>{pki_->signerDER, pki_->intermediateDER, pki_->rootDER}));
}

TEST_F(CAdESSignature, ACardAnswerThatIsNotTheKeysSignatureIsRefused) {
    const auto digest = sha256(data_);
    testpki::SoftwareDigestSigner realKey(pki_->signerKey());
    // A genuine signature by the right key, but over the document digest. With signed attributes
    // present, CMS signs the digest of their encoding, so this one must be refused too.
    auto valid = realKey.signSHA256(digest);
    auto flipped = valid;
    flipped[100] ^= 0x01;
    // Uses the intermediate CA's key file from the PKI directory, which gives a well-formed
    // signature by the wrong key.
    testpki::SoftwareDigestSigner otherKey(directory_->path() / "intermediate.key");
    const std::vector<std::pair<const char*, Bytes>> answers{
        {"empty", {}},
        {"garbage", Bytes(256, 0x5A)},
        {"short", Bytes(valid.begin(), valid.begin() + 128)},
        {"one bit off", flipped},
        {"another key's signature over the right digest", otherKey.signSHA256(digest)},
        {"the key's signature over the document digest itself", valid},
    };
    for (const auto& [what, answer] : answers) {
        FixedSigner card(answer);
        // Only std::runtime_error is caught. The std::invalid_argument used for bad arguments is a
        // logic_error, so it would escape and fail the test.
        try {
            makeCAdESSignature(digest, pki_->certificates(), card);
            ADD_FAILURE() << what;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Kartica je vratila neispravan potpis.") << what;
        }
    }
}

TEST_F(CAdESSignature, TimestampOverTheSignatureValueIsTheOnlyUnsignedAttribute) {
    RecordingTimestamps timestamps;
    const auto signature = sign(data_, &timestamps);
    const auto cms = parse(signature);
    ASSERT_NE(cms, nullptr);
    CMS_SignerInfo* signer = onlySigner(cms.get());
    ASSERT_NE(signer, nullptr);

    const ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(signer);
    // The source must be asked about the bare signature bytes, without the OCTET STRING tag and
    // length around them.
    EXPECT_EQ(timestamps.asked,
              Bytes(ASN1_STRING_get0_data(value), ASN1_STRING_get0_data(value) + ASN1_STRING_length(value)));
    ASSERT_EQ(CMS_unsigned_get_attr_count(signer), 1);
    X509_ATTRIBUTE* attribute = CMS_unsigned_get_attr(signer, 0);
    EXPECT_EQ(OBJ_obj2nid(X509_ATTRIBUTE_get0_object(attribute)), NID_id_smime_aa_timeStampToken);
    const ASN1_TYPE* token = X509_ATTRIBUTE_get0_type(attribute, 0);
    // Has to hold before attributeValue() runs, which reads the string member of the union without
    // looking at the type.
    ASSERT_EQ(ASN1_TYPE_get(token), V_ASN1_SEQUENCE);
    EXPECT_EQ(attributeValue(attribute), timestamps.token);
    EXPECT_EQ(CMS_signed_get_attr_count(signer), 3);
    // The signature covers the signed attributes only, so adding the token afterwards must not
    // disturb it.
    const auto verified = opensslVerify(signature, data_);
    EXPECT_EQ(verified.exitStatus, 0)
        << "the unsigned attribute leaves the signature valid: " << verified.err;
}

TEST_F(CAdESSignature, RefusesADigestThatIsNotSHA256AndACertificateThatIsNotOne) {
    testpki::SoftwareDigestSigner key(pki_->signerKey());
    // Twenty bytes instead of the 32 of a SHA-256 digest.
    EXPECT_THROW(makeCAdESSignature(Bytes(20, 1), pki_->certificates(), key), std::invalid_argument);
    const auto digest = sha256(data_);
    auto certificates = pki_->certificates();
    // One byte after a complete certificate: its start still parses, so the refusal depends on
    // noticing what is left over.
    certificates.signer.push_back(0x00);
    EXPECT_THROW(makeCAdESSignature(digest, certificates, key), std::invalid_argument);
    // Starts again from good certificates, so that the chain entry is the only thing wrong.
    certificates = pki_->certificates();
    // An empty SEQUENCE is valid DER but holds no certificate.
    certificates.chain.push_back(Bytes{0x30, 0x00});
    EXPECT_THROW(makeCAdESSignature(digest, certificates, key), std::invalid_argument);
}

}  // namespace
}  // namespace lumid::pades
