// liblumid-pkcs11.so loaded with dlopen, as browsers load it, against pcscd and the virtual card.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <p11-kit/pkcs11.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "VirtualReader.hpp"

namespace lumid::e2e {
namespace {

struct LibraryCloser {
    void operator()(void* library) const { dlclose(library); }
};

std::string trimmed(const unsigned char* text, std::size_t size) {
    std::string value(reinterpret_cast<const char*>(text), size);
    value.erase(value.find_last_not_of(' ') + 1);
    return value;
}

class PKCS11Module : public RealStack {
protected:
    void SetUp() override {
        RealStack::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        library_.reset(dlopen(LUMID_PKCS11_MODULE, RTLD_NOW | RTLD_LOCAL));
        ASSERT_NE(library_, nullptr) << dlerror();
        const auto getList =
            reinterpret_cast<CK_C_GetFunctionList>(dlsym(library_.get(), "C_GetFunctionList"));
        ASSERT_NE(getList, nullptr);
        ASSERT_EQ(getList(&p11_), CKR_OK);
        CK_C_INITIALIZE_ARGS args{};
        args.flags = CKF_OS_LOCKING_OK;
        ASSERT_EQ(p11_->C_Initialize(&args), CKR_OK);
        EXPECT_EQ(p11_->C_Initialize(nullptr), CKR_CRYPTOKI_ALREADY_INITIALIZED);
        insertVirtualCard();
    }

    void TearDown() override {
        if (session_ != CK_INVALID_HANDLE) {
            EXPECT_EQ(p11_->C_CloseSession(session_), CKR_OK);
        }
        if (p11_) {
            EXPECT_EQ(p11_->C_Finalize(nullptr), CKR_OK);
        }
        RealStack::TearDown();
    }

    // The slot of the test reader, which must show a token. The module follows pcscd on its own
    // thread, so it may see the card a moment after the test's own reader watch does.
    CK_SLOT_ID cardSlot() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        do {
            CK_ULONG count = 0;
            EXPECT_EQ(p11_->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
            std::vector<CK_SLOT_ID> slots(count);
            EXPECT_EQ(p11_->C_GetSlotList(CK_TRUE, slots.data(), &count), CKR_OK);
            slots.resize(count);
            for (const CK_SLOT_ID slot : slots) {
                CK_SLOT_INFO info{};
                EXPECT_EQ(p11_->C_GetSlotInfo(slot, &info), CKR_OK);
                if (trimmed(info.slotDescription, sizeof info.slotDescription) == readerName) {
                    EXPECT_TRUE(info.flags & CKF_TOKEN_PRESENT);
                    return slot;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < deadline);
        ADD_FAILURE() << "no token in " << readerName;
        return 0;
    }

    void openSession() {
        const CK_SLOT_ID slot = cardSlot();
        ASSERT_EQ(p11_->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session_), CKR_OK);
        slot_ = slot;
    }

    std::vector<CK_OBJECT_HANDLE> find(CK_OBJECT_CLASS objectClass) {
        CK_ATTRIBUTE wanted{CKA_CLASS, &objectClass, sizeof objectClass};
        EXPECT_EQ(p11_->C_FindObjectsInit(session_, &wanted, 1), CKR_OK);
        std::vector<CK_OBJECT_HANDLE> found(16);
        CK_ULONG count = 0;
        EXPECT_EQ(p11_->C_FindObjects(session_, found.data(), found.size(), &count), CKR_OK);
        EXPECT_EQ(p11_->C_FindObjectsFinal(session_), CKR_OK);
        found.resize(count);
        return found;
    }

    // Size first, then the value: the protocol applications follow.
    std::vector<unsigned char> attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
        CK_ATTRIBUTE query{type, nullptr, 0};
        EXPECT_EQ(p11_->C_GetAttributeValue(session_, object, &query, 1), CKR_OK);
        std::vector<unsigned char> value(query.ulValueLen);
        query.pValue = value.data();
        EXPECT_EQ(p11_->C_GetAttributeValue(session_, object, &query, 1), CKR_OK);
        return value;
    }

    CK_RV login(const std::string& pin) {
        std::string copy = pin;
        return p11_->C_Login(session_, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(copy.data()), copy.size());
    }

    std::unique_ptr<void, LibraryCloser> library_;
    CK_FUNCTION_LIST_PTR p11_ = nullptr;
    CK_SESSION_HANDLE session_ = CK_INVALID_HANDLE;
    CK_SLOT_ID slot_ = 0;
};

TEST_F(PKCS11Module, ShowsTheCardsObjectsAndPrivateKeysOnlyAfterLogin) {
    ASSERT_NO_FATAL_FAILURE(openSession());
    CK_TOKEN_INFO info{};
    ASSERT_EQ(p11_->C_GetTokenInfo(slot_, &info), CKR_OK);
    EXPECT_TRUE(info.flags & CKF_LOGIN_REQUIRED);
    EXPECT_FALSE(info.flags & CKF_USER_PIN_COUNT_LOW);
    EXPECT_NE(trimmed(info.serialNumber, sizeof info.serialNumber), "");

    const auto certificates = find(CKO_CERTIFICATE);
    ASSERT_EQ(certificates.size(), 2U);
    EXPECT_EQ(find(CKO_PUBLIC_KEY).size(), 2U);
    EXPECT_TRUE(find(CKO_PRIVATE_KEY).empty());

    const auto der = attribute(certificates.front(), CKA_VALUE);
    const unsigned char* cursor = der.data();
    const std::unique_ptr<X509, decltype(&X509_free)> certificate(
        d2i_X509(nullptr, &cursor, static_cast<long>(der.size())), X509_free);
    EXPECT_NE(certificate, nullptr);

    CK_ULONG unknownValue = 0;
    CK_ATTRIBUTE unknown{CKA_PRIME_1, &unknownValue, sizeof unknownValue};
    EXPECT_EQ(p11_->C_GetAttributeValue(session_, certificates.front(), &unknown, 1),
              CKR_ATTRIBUTE_TYPE_INVALID);
    EXPECT_EQ(unknown.ulValueLen, CK_UNAVAILABLE_INFORMATION);

    ASSERT_EQ(login("1234"), CKR_OK);
    EXPECT_EQ(find(CKO_PRIVATE_KEY).size(), 2U);
}

TEST_F(PKCS11Module, SignsSHA256AfterLoginAndTheCertificateVerifies) {
    ASSERT_NO_FATAL_FAILURE(openSession());
    ASSERT_EQ(login("1234"), CKR_OK);
    const auto keys = find(CKO_PRIVATE_KEY);
    ASSERT_FALSE(keys.empty());

    CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
    ASSERT_EQ(p11_->C_SignInit(session_, &mechanism, keys.front()), CKR_OK);
    std::string message = "Lumid potpisuje";
    auto* data = reinterpret_cast<CK_BYTE_PTR>(message.data());
    CK_ULONG length = 0;
    ASSERT_EQ(p11_->C_Sign(session_, data, message.size(), nullptr, &length), CKR_OK);
    std::vector<unsigned char> signature(length);
    ASSERT_EQ(p11_->C_Sign(session_, data, message.size(), signature.data(), &length), CKR_OK);
    signature.resize(length);

    // Exactly one of the card's certificates carries the signing key.
    int verified = 0;
    for (const CK_OBJECT_HANDLE handle : find(CKO_CERTIFICATE)) {
        const auto der = attribute(handle, CKA_VALUE);
        const unsigned char* cursor = der.data();
        const std::unique_ptr<X509, decltype(&X509_free)> certificate(
            d2i_X509(nullptr, &cursor, static_cast<long>(der.size())), X509_free);
        ASSERT_NE(certificate, nullptr);
        const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                              EVP_MD_CTX_free);
        ASSERT_EQ(EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr,
                                       X509_get0_pubkey(certificate.get())),
                  1);
        if (EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                             reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1) {
            ++verified;
        }
    }
    EXPECT_EQ(verified, 1);
}

TEST_F(PKCS11Module, WrongPINIsIncorrectAndLowersTheTokenFlags) {
    ASSERT_NO_FATAL_FAILURE(openSession());
    EXPECT_EQ(login("1111"), CKR_PIN_INCORRECT);
    CK_TOKEN_INFO info{};
    ASSERT_EQ(p11_->C_GetTokenInfo(slot_, &info), CKR_OK);
    EXPECT_TRUE(info.flags & CKF_USER_PIN_COUNT_LOW);
    EXPECT_EQ(login("12"), CKR_PIN_LEN_RANGE);
    // The right PIN still works and clears the warning.
    ASSERT_EQ(login("1234"), CKR_OK);
    ASSERT_EQ(p11_->C_GetTokenInfo(slot_, &info), CKR_OK);
    EXPECT_FALSE(info.flags & CKF_USER_PIN_COUNT_LOW);
}

TEST_F(PKCS11Module, SigningBeforeLoginIsRefused) {
    ASSERT_NO_FATAL_FAILURE(openSession());
    const auto publicKeys = find(CKO_PUBLIC_KEY);
    ASSERT_FALSE(publicKeys.empty());
    ASSERT_EQ(login("1234"), CKR_OK);
    const auto keys = find(CKO_PRIVATE_KEY);
    ASSERT_FALSE(keys.empty());
    ASSERT_EQ(p11_->C_Logout(session_), CKR_OK);
    CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
    EXPECT_EQ(p11_->C_SignInit(session_, &mechanism, keys.front()), CKR_USER_NOT_LOGGED_IN);
    CK_MECHANISM deciphering{CKM_RSA_PKCS, nullptr, 0};
    EXPECT_EQ(p11_->C_DecryptInit(session_, &deciphering, keys.front()), CKR_USER_NOT_LOGGED_IN);
}

}  // namespace
}  // namespace lumid::e2e
