/*
 * Checks the test PKI of root, intermediate, auth and sign certificates: chains, key usages,
 * names, keys, validity periods and storage on disk. The tests start from sharedPKI() and leave it
 * unchanged; a different holder or validity goes through withHolder(), which returns a separate
 * PKI. Storage tests save the shared PKI into a temporary directory, alter or reload it there, and
 * compare the result with the original. Equal DER shows that a certificate was kept, and sameKey()
 * shows whether a key was reused or replaced.
 */
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <iterator>
#include <set>

#include "SimTestSupport.hpp"
#include "lumid/sim/TestPKI.hpp"

namespace lumid::sim::test {
namespace {

namespace chrono = std::chrono;

// X509_V_OK or the reason the chain from `leaf` up to the trusted root does not verify.
int verifyChain(const TestPKI& pki, PKIRole leaf, bool withIntermediate = true) {
    const openssl::X509StorePtr store(X509_STORE_new());
    // Only the root goes into the trusted store. The intermediate is offered as untrusted, so it
    // helps to build the chain but cannot end it.
    const auto root = pki.certificate(PKIRole::root);
    EXPECT_EQ(X509_STORE_add_cert(store.get(), root.get()), 1);
    const openssl::X509StackPtr untrusted(sk_X509_new_null());
    const auto intermediate = pki.certificate(PKIRole::intermediate);
    // sk_X509_push stores the bare pointer without taking a reference, so `intermediate` has to
    // outlive the verification.
    if (withIntermediate) sk_X509_push(untrusted.get(), intermediate.get());
    const auto certificate = pki.certificate(leaf);
    // The context borrows the store, the stack and the leaf. Being declared last, it is destroyed
    // before them.
    const openssl::X509StoreContextPtr context(X509_STORE_CTX_new());
    EXPECT_EQ(X509_STORE_CTX_init(context.get(), store.get(), certificate.get(), untrusted.get()), 1);
    return X509_verify_cert(context.get()) == 1 ? X509_V_OK : X509_STORE_CTX_get_error(context.get());
}

// Returns the first entry with this NID as UTF-8, whatever ASN.1 string type it is stored in. A
// missing entry and a failed conversion both give an empty string.
std::string nameEntry(const X509_NAME* name, int nid) {
    const int index = X509_NAME_get_index_by_NID(name, nid, -1);
    if (index < 0) return {};
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
    // ASN1_STRING_to_UTF8 allocates the buffer. Taking ownership before the length check frees it
    // on both returns, and it is still null if the conversion failed.
    const openssl::BufferPtr owned(utf8);
    if (length < 0) return {};
    return std::string(reinterpret_cast<const char*>(owned.get()), static_cast<std::size_t>(length));
}

std::string commonNameOf(const TestPKI& pki, PKIRole role) {
    // The subject belongs to the temporary certificate, which lives until the end of this full
    // expression; nameEntry() has copied the text by then.
    return nameEntry(X509_get_subject_name(pki.certificate(role).get()), NID_commonName);
}

bool sameKey(const openssl::EVPKeyPtr& a, const openssl::EVPKeyPtr& b) {
    // EVP_PKEY_eq gives 0 for different keys and negative values when it cannot compare them, so
    // only 1 means equal. It compares the public parts.
    return EVP_PKEY_eq(a.get(), b.get()) == 1;
}

CertificateHolder otherHolder() {
    CertificateHolder holder;
    holder.givenName = "MILICA";
    // The letters outside ASCII make the name comparisons depend on correct UTF-8 handling all the
    // way into the certificate.
    holder.surname = "ĐORĐEVIĆ";
    holder.number = "555000111";
    holder.serialNumber = "0101990715003";
    return holder;
}

// A file that cannot be opened yields empty bytes and no error.
Bytes fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

openssl::X509Ptr readPEM(const std::filesystem::path& path) {
    const openssl::BIOPtr bio(BIO_new_file(path.c_str(), "r"));
    // A missing file and one without a PEM certificate both give null, which the callers assert
    // on.
    return openssl::X509Ptr(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

constexpr PKIRole allRoles[] = {PKIRole::root, PKIRole::intermediate, PKIRole::auth, PKIRole::sign};

TEST(TestPKI, HolderCertificatesChainToTheRoot) {
    const auto& pki = sharedPKI();
    EXPECT_EQ(verifyChain(pki, PKIRole::intermediate), X509_V_OK);
    EXPECT_EQ(verifyChain(pki, PKIRole::auth), X509_V_OK);
    EXPECT_EQ(verifyChain(pki, PKIRole::sign), X509_V_OK);
    // Without the intermediate the same leaf must fail, which proves that it is not issued by the
    // root directly.
    EXPECT_EQ(verifyChain(pki, PKIRole::auth, false), X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
}

struct UsageCase {
    PKIRole role;
    std::uint32_t keyUsage;
    bool isCA;
};

class KeyUsages : public ::testing::TestWithParam<UsageCase> {};

TEST_P(KeyUsages, MatchTheRole) {
    const auto certificate = sharedPKI().certificate(GetParam().role);
    // The whole mask is compared, so an extra usage fails as well as a missing one. With no key
    // usage extension OpenSSL returns UINT32_MAX, which matches none of the cases.
    EXPECT_EQ(X509_get_key_usage(certificate.get()), GetParam().keyUsage);
    // X509_check_ca has several non-zero results for different kinds of CA certificate, so it is
    // only compared with 0.
    EXPECT_EQ(X509_check_ca(certificate.get()) != 0, GetParam().isCA);
}

INSTANTIATE_TEST_SUITE_P(
    TestPKI, KeyUsages,
    ::testing::Values(UsageCase{PKIRole::root, KU_KEY_CERT_SIGN | KU_CRL_SIGN, true},
                      UsageCase{PKIRole::intermediate, KU_KEY_CERT_SIGN | KU_CRL_SIGN, true},
                      UsageCase{PKIRole::auth, KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT, false},
                      UsageCase{PKIRole::sign, KU_NON_REPUDIATION, false}));

TEST(TestPKI, HolderSubjectsNameTheHolder) {
    const auto& pki = sharedPKI();
    const auto& holder = pki.holder();
    const auto intermediate = pki.certificate(PKIRole::intermediate);
    for (const auto role : {PKIRole::auth, PKIRole::sign}) {
        const auto certificate = pki.certificate(role);
        const X509_NAME* subject = X509_get_subject_name(certificate.get());
        EXPECT_EQ(nameEntry(subject, NID_commonName), holder.commonName(role));
        EXPECT_EQ(nameEntry(subject, NID_givenName), holder.givenName);
        EXPECT_EQ(nameEntry(subject, NID_surname), holder.surname);
        EXPECT_EQ(nameEntry(subject, NID_serialNumber), holder.serialNumber);
        EXPECT_EQ(nameEntry(subject, NID_countryName), "RS");
        // X509_NAME_cmp returns 0 for equal names, so this ties each holder certificate to the
        // intermediate as its issuer.
        EXPECT_EQ(
            X509_NAME_cmp(X509_get_issuer_name(certificate.get()), X509_get_subject_name(intermediate.get())),
            0);
    }
    // The loop compares with commonName(), so a wrong format there would go unnoticed. Here the
    // expected text is put together by hand.
    EXPECT_EQ(commonNameOf(pki, PKIRole::auth),
              holder.givenName + " " + holder.surname + " " + holder.number + " Auth");
    EXPECT_EQ(commonNameOf(pki, PKIRole::sign),
              holder.givenName + " " + holder.surname + " " + holder.number + " Sign");
}

TEST(TestPKI, KeysAreRSA2048AndBelongToTheirCertificates) {
    const auto& pki = sharedPKI();
    for (const auto role : allRoles) {
        const auto key = pki.privateKey(role);
        EXPECT_TRUE(EVP_PKEY_is_a(key.get(), "RSA"));
        EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 2048);
        EXPECT_EQ(X509_check_private_key(pki.certificate(role).get(), key.get()), 1) << pkiFileStem(role);
    }
    // The loop would also pass if both roles shared one key, so their difference is checked
    // separately.
    EXPECT_FALSE(sameKey(pki.privateKey(PKIRole::auth), pki.privateKey(PKIRole::sign)));
}

TEST(TestPKI, DERIsTheCertificate) {
    const auto& pki = sharedPKI();
    // parseDER() rejects trailing bytes, so the DER must be exactly one certificate.
    const auto parsed = parseDER(pki.certificateDER(PKIRole::sign));
    ASSERT_NE(parsed, nullptr);
    EXPECT_EQ(X509_cmp(parsed.get(), pki.certificate(PKIRole::sign).get()), 0);
}

struct ValidityCase {
    const char* name;
    CertificateValidity validity;
    // Expected result of verifyChain() for the auth certificate with this validity.
    int verification;
};

class HolderValidity : public ::testing::TestWithParam<ValidityCase> {};

TEST_P(HolderValidity, IsWhatWasAskedFor) {
    CertificateHolder holder = sharedPKI().holder();
    holder.authValidity = GetParam().validity;
    const auto pki = sharedPKI().withHolder(holder);
    const auto certificate = pki.certificate(PKIRole::auth);
    // ASN1_TIME_cmp_time_t returns 0 for the same second and -2 for an error, so an unreadable
    // time fails too.
    EXPECT_EQ(ASN1_TIME_cmp_time_t(X509_get0_notBefore(certificate.get()),
                                   chrono::system_clock::to_time_t(GetParam().validity.notBefore)),
              0);
    EXPECT_EQ(ASN1_TIME_cmp_time_t(X509_get0_notAfter(certificate.get()),
                                   chrono::system_clock::to_time_t(GetParam().validity.notAfter)),
              0);
    EXPECT_EQ(verifyChain(pki, PKIRole::auth), GetParam().verification);
    EXPECT_EQ(verifyChain(pki, PKIRole::sign), X509_V_OK) << "the other certificate keeps its validity";
}

// Rounded down to midnight UTC, because certificate times hold no fractions of a second and the
// exact comparison would otherwise fail. The offsets leave at least a day of margin: "Expired"
// ended between 24 and 48 hours ago, and "NotYetValid" starts between 24 and 48 hours from now.
const auto today = chrono::floor<chrono::days>(chrono::system_clock::now());

INSTANTIATE_TEST_SUITE_P(TestPKI, HolderValidity,
                         ::testing::Values(ValidityCase{"Current",
                                                        {today - chrono::days{30}, today + chrono::days{30}},
                                                        X509_V_OK},
                                           ValidityCase{"Expired",
                                                        {today - chrono::days{400}, today - chrono::days{1}},
                                                        X509_V_ERR_CERT_HAS_EXPIRED},
                                           ValidityCase{"NotYetValid",
                                                        {today + chrono::days{2}, today + chrono::days{400}},
                                                        X509_V_ERR_CERT_NOT_YET_VALID}),
                         CaseName{});

TEST(TestPKI, WithHolderKeepsTheCAsAndKeys) {
    const auto& pki = sharedPKI();
    const auto other = pki.withHolder(otherHolder());
    EXPECT_EQ(other.holder(), otherHolder());
    for (const auto role : {PKIRole::root, PKIRole::intermediate}) {
        // Identical DER means the CA certificates were carried over and not issued again.
        EXPECT_EQ(other.certificateDER(role), pki.certificateDER(role));
    }
    for (const auto role : {PKIRole::auth, PKIRole::sign}) {
        // The holder certificates change their names but keep their keys.
        EXPECT_TRUE(sameKey(other.privateKey(role), pki.privateKey(role)));
        EXPECT_EQ(commonNameOf(other, role), otherHolder().commonName(role));
        EXPECT_EQ(verifyChain(other, role), X509_V_OK);
    }
}

TEST(TestPKI, SaveWritesCertificatesAndPrivateKeys) {
    const TemporaryDirectory dir;
    sharedPKI().save(dir.path());
    for (const auto role : allRoles) {
        const auto stem = std::string(pkiFileStem(role));
        const auto keyFile = dir.path() / (stem + ".key");
        ASSERT_TRUE(std::filesystem::exists(keyFile)) << keyFile;
        // Masking with perms::all drops the set-id and sticky bits. What remains must be exactly
        // 0600, so any access for group or others fails.
        EXPECT_EQ(std::filesystem::status(keyFile).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
            << keyFile;
        const auto certificate = readPEM(dir.path() / (stem + ".pem"));
        ASSERT_NE(certificate, nullptr) << stem;
        EXPECT_EQ(X509_cmp(certificate.get(), sharedPKI().certificate(role).get()), 0) << stem;
    }
}

TEST(TestPKI, LoadOrCreateReusesWhatStillFits) {
    const TemporaryDirectory dir;
    sharedPKI().save(dir.path());
    // Read before the reload, so that the last check can tell whether loadOrCreate() changed the
    // file.
    const auto before = fileBytes(dir.path() / "auth.pem");

    const auto same = TestPKI::loadOrCreate(dir.path(), sharedPKI().holder());
    for (const auto role : allRoles) {
        EXPECT_EQ(same.certificateDER(role), sharedPKI().certificateDER(role)) << pkiFileStem(role);
        EXPECT_TRUE(sameKey(same.privateKey(role), sharedPKI().privateKey(role))) << pkiFileStem(role);
    }
    EXPECT_EQ(fileBytes(dir.path() / "auth.pem"), before);
}

TEST(TestPKI, LoadOrCreateIssuesHolderCertificatesForAnotherHolder) {
    const TemporaryDirectory dir;
    sharedPKI().save(dir.path());

    const auto other = TestPKI::loadOrCreate(dir.path(), otherHolder());
    for (const auto role : {PKIRole::root, PKIRole::intermediate}) {
        // Another holder must not touch the CAs: both certificates still match the saved ones byte
        // for byte.
        EXPECT_EQ(other.certificateDER(role), sharedPKI().certificateDER(role));
    }
    for (const auto role : {PKIRole::auth, PKIRole::sign}) {
        EXPECT_TRUE(sameKey(other.privateKey(role), sharedPKI().privateKey(role)));
        EXPECT_EQ(commonNameOf(other, role), otherHolder().commonName(role));
        EXPECT_EQ(verifyChain(other, role), X509_V_OK);
    }
    // Written back: the next program for this holder finds them.
    const auto again = TestPKI::loadOrCreate(dir.path(), otherHolder());
    for (const auto role : allRoles) EXPECT_EQ(again.certificateDER(role), other.certificateDER(role));
}

TEST(TestPKI, LoadOrCreateReplacesAMissingHolderKey) {
    const TemporaryDirectory dir;
    sharedPKI().save(dir.path());
    // Leaves sign.pem without its key, while the files of the other roles stay complete.
    std::filesystem::remove(dir.path() / "sign.key");

    const auto loaded = TestPKI::loadOrCreate(dir.path(), sharedPKI().holder());
    // The lost key cannot be recovered, so a new one is expected, along with a sign certificate
    // that matches it and still chains to the root. The auth certificate must stay as it was.
    EXPECT_FALSE(sameKey(loaded.privateKey(PKIRole::sign), sharedPKI().privateKey(PKIRole::sign)));
    EXPECT_EQ(X509_check_private_key(loaded.certificate(PKIRole::sign).get(),
                                     loaded.privateKey(PKIRole::sign).get()),
              1);
    EXPECT_EQ(verifyChain(loaded, PKIRole::sign), X509_V_OK);
    EXPECT_EQ(loaded.certificateDER(PKIRole::auth), sharedPKI().certificateDER(PKIRole::auth));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "sign.key"));
}

TEST(TestPKI, ExportWritesOnlyTheFourCertificates) {
    const TemporaryDirectory dir;
    // The subdirectory does not exist yet, so the export has to create it.
    sharedPKI().exportCertificates(dir.path() / "export");
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "export")) {
        names.insert(entry.path().filename().string());
    }
    // The complete set of names is compared, so an exported private key file would fail the test.
    EXPECT_EQ(names, (std::set<std::string>{"auth.pem", "intermediate.pem", "root.pem", "sign.pem"}));
    for (const auto role : allRoles) {
        const auto certificate = readPEM(dir.path() / "export" / (std::string(pkiFileStem(role)) + ".pem"));
        ASSERT_NE(certificate, nullptr);
        // Names alone would not show a mix-up, so each file is also compared with the certificate
        // of its role.
        EXPECT_EQ(X509_cmp(certificate.get(), sharedPKI().certificate(role).get()), 0);
    }
}

}  // namespace
}  // namespace lumid::sim::test
