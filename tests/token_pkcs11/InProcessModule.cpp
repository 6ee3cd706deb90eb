/*
 * Runs the module's PKCS#11 functions inside the test process on test readers, and supplies the
 * keys, checks and session helpers the tests share. SetUp installs the log sink and the slot
 * manager factory before it initialises the module; the helpers then call through the function
 * list it fetched, and TearDown finalises before it puts the old sink back. LoggedInModule
 * continues from there with a card, a login and stored handles. Cards and OpenSSL helpers draw on
 * one PKI, so the Auth certificate matches the cards' Auth key.
 */
#include "InProcessModule.hpp"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>

#include "Module.hpp"
#include "lumid/base/OpenSSL.hpp"

namespace lumid::pkcs11::test {

const sim::TestPKI& sharedPKI() {
    static const sim::TestPKI pki =
        sim::TestPKI::loadOrCreate(LUMID_MODULE_TEST_PKI_DIR, sim::CardProfile{}.certificateHolder());
    return pki;
}

std::shared_ptr<sim::VirtualCard> virtualCard(const sim::CardProfile& profile) {
    return std::make_shared<sim::VirtualCard>(profile, sharedPKI());
}

bool verifiesWithAuthKey(const Bytes& message, const Bytes& signature) {
    const auto certificate = sharedPKI().certificate(sim::PKIRole::auth);
    const openssl::MessageDigestContextPtr context(EVP_MD_CTX_new());
    return context &&
           EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr,
                                X509_get0_pubkey(certificate.get())) == 1 &&
           EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(),
                            message.size()) == 1;
}

Bytes encryptedForAuthKey(const Bytes& message) {
    const auto certificate = sharedPKI().certificate(sim::PKIRole::auth);
    const openssl::EVPKeyContextPtr context(EVP_PKEY_CTX_new(X509_get0_pubkey(certificate.get()), nullptr));
    std::size_t length = 0;
    // The first EVP_PKEY_encrypt has no output buffer and only yields an upper bound for the
    // length; the second call stores the real length, to which the result is cut.
    const bool ready = context && EVP_PKEY_encrypt_init(context.get()) == 1 &&
                       EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) == 1 &&
                       EVP_PKEY_encrypt(context.get(), nullptr, &length, message.data(), message.size()) == 1;
    Bytes encrypted(ready ? length : 0);
    if (!ready ||
        EVP_PKEY_encrypt(context.get(), encrypted.data(), &length, message.data(), message.size()) != 1) {
        ADD_FAILURE() << "OpenSSL could not encrypt for the Auth key";
        return {};
    }
    encrypted.resize(length);
    return encrypted;
}

void InProcessModule::SetUp() {
    // The sink captures `this`, so TearDown has to replace it before the fixture is destroyed.
    previousSink_ =
        logging::setLogSink([this](logging::LogLevel, std::string_view category, std::string_view message) {
            logLines_.push_back(std::string(category) + ": " + std::string(message));
        });
    // The capture copies the pointers: the module works on the same reader objects as the test,
    // but a reader added to `readers_` later is not seen.
    setSlotManagerFactory([readers = readers_] { return std::make_unique<TestReaders>(readers); });
    ASSERT_EQ(C_GetFunctionList(&p11_), CKR_OK);
    ASSERT_EQ(p11_->C_Initialize(nullptr), CKR_OK);
}

void InProcessModule::TearDown() {
    if (p11_) {
        EXPECT_EQ(p11_->C_Finalize(nullptr), CKR_OK);
    }
    logging::setLogSink(previousSink_);
}

CK_SESSION_HANDLE InProcessModule::openSession() {
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    EXPECT_EQ(p11_->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);
    return session;
}

// The PIN is taken by value because C_Login wants a pointer to non-const bytes.
CK_RV InProcessModule::login(CK_SESSION_HANDLE session, std::string pin) {
    return p11_->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size());
}

std::vector<CK_OBJECT_HANDLE> InProcessModule::findObjects(CK_SESSION_HANDLE session,
                                                           CK_OBJECT_CLASS objectClass) {
    CK_ATTRIBUTE wanted{CKA_CLASS, &objectClass, sizeof objectClass};
    // Holds at most 16 handles; further matches would be dropped without a failure.
    std::vector<CK_OBJECT_HANDLE> found(16);
    CK_ULONG count = 0;
    EXPECT_EQ(p11_->C_FindObjectsInit(session, &wanted, 1), CKR_OK);
    EXPECT_EQ(p11_->C_FindObjects(session, found.data(), found.size(), &count), CKR_OK);
    EXPECT_EQ(p11_->C_FindObjectsFinal(session), CKR_OK);
    found.resize(count);
    return found;
}

void LoggedInModule::SetUp() {
    InProcessModule::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so it has to be checked
    // here.
    if (HasFatalFailure()) return;
    reader_->insert(cardOf(virtualCard()));
    session = openSession();
    ASSERT_EQ(login(session, "1234"), CKR_OK);
    const auto keys = findObjects(session, CKO_PRIVATE_KEY);
    const auto certificates = findObjects(session, CKO_CERTIFICATE);
    ASSERT_EQ(keys.size(), 2U);
    ASSERT_FALSE(certificates.empty());
    // Relies on the module listing the Auth key before the Sign key.
    authKey = keys[0];
    signKey = keys[1];
    authCertificate = certificates[0];
}

std::size_t InProcessModule::logLines(std::string_view prefix) const {
    return static_cast<std::size_t>(
        std::ranges::count_if(logLines_, [&](const std::string& line) { return line.starts_with(prefix); }));
}

}  // namespace lumid::pkcs11::test
