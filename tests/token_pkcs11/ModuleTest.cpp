// liblumid-pkcs11.so loaded with dlopen, as browsers load it, against pcscd and the virtual card.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <p11-kit/pkcs11.h>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lumid/base/OpenSSL.hpp"
#include "lumid/card/RSAPadding.hpp"
#include "lumid/card/SerbianIDCard.hpp"

#include "VirtualReader.hpp"

namespace lumid::e2e {
namespace {

using Bytes = std::vector<unsigned char>;
using card::RSAPadding::Digest;

// Lets a unique_ptr own the dlopen handle. The library is unloaded when the fixture is destroyed,
// which is after TearDown has called C_Finalize through its function list.
struct LibraryCloser {
    void operator()(void* library) const { dlclose(library); }
};

using openssl::X509Ptr;
using ContextPtr = openssl::EVPKeyContextPtr;

// d2i_X509 moves the pointer it is given, so it gets a copy instead of the buffer's own start.
// Bytes that do not parse give a null pointer, which callers have to check.
X509Ptr parseCertificate(const Bytes& der) {
    const unsigned char* cursor = der.data();
    return X509Ptr(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
}

CK_MECHANISM_TYPE hashMechanism(Digest digest) {
    switch (digest) {
        case Digest::sha1:
            return CKM_SHA_1;
        case Digest::sha256:
            return CKM_SHA256;
        case Digest::sha384:
            return CKM_SHA384;
        case Digest::sha512:
            break;
    }
    return CKM_SHA512;
}

// Uses the message digest for the mask generation too. PSS would allow a different one, but
// `verifies` sets the same digest for both, so the two have to agree.
CK_RSA_PKCS_MGF_TYPE mgfOf(Digest digest) {
    switch (digest) {
        case Digest::sha1:
            return CKG_MGF1_SHA1;
        case Digest::sha256:
            return CKG_MGF1_SHA256;
        case Digest::sha384:
            return CKG_MGF1_SHA384;
        case Digest::sha512:
            break;
    }
    return CKG_MGF1_SHA512;
}

// Tells `signingInput` how much of the padded block the test builds itself: none for pss, the
// DigestInfo for pkcs1, the whole block for raw.
enum class Encoding { pkcs1, pss, raw };

// A signing mechanism, what it is given and how OpenSSL checks its signature.
struct MechanismCase {
    std::string name;
    CK_MECHANISM_TYPE type;
    Encoding encoding;
    // For mechanisms that do not hash, this is the digest the test computes before it calls
    // C_Sign.
    Digest digest;
    bool hashesItself;  // combined mechanisms take the message; the others a digest or a block
};

// The order matters: tests pick entries by index, 1 for the raw mechanism, 4 for SHA256_RSA_PKCS
// and 7 for SHA256_RSA_PKCS_PSS. Add new entries at the end.
const std::vector<MechanismCase> mechanismCases = {
    {"RSA_PKCS", CKM_RSA_PKCS, Encoding::pkcs1, Digest::sha256, false},
    {"RSA_X_509", CKM_RSA_X_509, Encoding::raw, Digest::sha256, false},
    {"RSA_PKCS_PSS_SHA1", CKM_RSA_PKCS_PSS, Encoding::pss, Digest::sha1, false},
    {"RSA_PKCS_PSS_SHA256", CKM_RSA_PKCS_PSS, Encoding::pss, Digest::sha256, false},
    {"SHA256_RSA_PKCS", CKM_SHA256_RSA_PKCS, Encoding::pkcs1, Digest::sha256, true},
    {"SHA384_RSA_PKCS", CKM_SHA384_RSA_PKCS, Encoding::pkcs1, Digest::sha384, true},
    {"SHA512_RSA_PKCS", CKM_SHA512_RSA_PKCS, Encoding::pkcs1, Digest::sha512, true},
    {"SHA256_RSA_PKCS_PSS", CKM_SHA256_RSA_PKCS_PSS, Encoding::pss, Digest::sha256, true},
    {"SHA384_RSA_PKCS_PSS", CKM_SHA384_RSA_PKCS_PSS, Encoding::pss, Digest::sha384, true},
    {"SHA512_RSA_PKCS_PSS", CKM_SHA512_RSA_PKCS_PSS, Encoding::pss, Digest::sha512, true},
};

// What the application hands to C_Sign for `message` with this mechanism.
Bytes signingInput(const MechanismCase& mechanism, const Bytes& message) {
    if (mechanism.hashesItself) return message;
    const Bytes hash = card::RSAPadding::digestOf(mechanism.digest, message);
    switch (mechanism.encoding) {
        case Encoding::pss:
            return hash;
        case Encoding::pkcs1: {
            // The DigestInfo: the type 1 block without its padding.
            const Bytes block = card::RSAPadding::pkcs1(mechanism.digest, hash, 256);
            // Keeps the last 19 + hash size bytes: the 19 byte DigestInfo prefix and the hash, so
            // 51 of 256 bytes for SHA-256. SHA-1 has a shorter prefix, so a pkcs1 entry with sha1
            // that leaves the hashing to the caller would need another number here.
            return Bytes(block.end() - 19 - static_cast<std::ptrdiff_t>(hash.size()), block.end());
        }
        case Encoding::raw:
            // A raw signature gets no padding from the module, so the input is the full block of
            // 256 bytes, the size of the key's modulus.
            return card::RSAPadding::pkcs1(mechanism.digest, hash, 256);
    }
    return {};
}

// Checks `signature` over `message` with the certificate's public key the way a relying party does.
bool verifies(X509* certificate, const MechanismCase& mechanism, const Bytes& message,
              const Bytes& signature) {
    // EVP_PKEY_verify takes a digest and not the message, so the message is hashed here even for
    // mechanisms that hash it themselves.
    const ContextPtr context(EVP_PKEY_CTX_new(X509_get0_pubkey(certificate), nullptr));
    if (!context || EVP_PKEY_verify_init(context.get()) != 1) return false;
    const Bytes hash = card::RSAPadding::digestOf(mechanism.digest, message);
    const EVP_MD* md = card::RSAPadding::messageDigest(mechanism.digest);
    const bool pss = mechanism.encoding == Encoding::pss;
    // Raw signatures are checked as PKCS#1 as well, because their input was a complete PKCS#1
    // block. The padding mode is set first, since the PSS settings below are accepted only in PSS
    // mode.
    if (EVP_PKEY_CTX_set_rsa_padding(context.get(), pss ? RSA_PKCS1_PSS_PADDING : RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_CTX_set_signature_md(context.get(), md) != 1) {
        return false;
    }
    // The salt length is fixed to the digest size, 32 for SHA-256, which is what `sign` asks for
    // in its parameters. A signature made with another salt length fails here.
    if (pss && (EVP_PKEY_CTX_set_rsa_mgf1_md(context.get(), md) != 1 ||
                EVP_PKEY_CTX_set_rsa_pss_saltlen(context.get(), static_cast<int>(hash.size())) != 1)) {
        return false;
    }
    // Compares with 1 because OpenSSL returns 0 for a wrong signature and may return a negative
    // value for other errors; neither may count as verified.
    return EVP_PKEY_verify(context.get(), signature.data(), signature.size(), hash.data(), hash.size()) == 1;
}

// PKCS#11 text fields have a fixed width, are padded with blanks and have no terminating zero,
// hence the explicit size.
std::string trimmed(const unsigned char* text, std::size_t size) {
    std::string value(reinterpret_cast<const char*>(text), size);
    // For "ab  " the last non-blank is at 1 and the text is cut from 2. With blanks only,
    // find_last_not_of gives npos, npos + 1 wraps to 0 and the whole text goes.
    value.erase(value.find_last_not_of(' ') + 1);
    return value;
}

// Holds one current session in `session_`, which the helpers use by default and TearDown closes. A
// test that ends or sets aside that session in another way must put CK_INVALID_HANDLE there.
class PKCS11Module : public RealStack {
protected:
    void SetUp() override {
        RealStack::SetUp();
        // A skip or a fatal failure in the base SetUp returns only from that function; without
        // this check the module would be loaded with no card stack behind it.
        if (IsSkipped() || HasFatalFailure()) return;
        // RTLD_NOW makes an unresolved symbol fail here instead of at some later call, and
        // RTLD_LOCAL keeps the module's symbols from being used to resolve those of libraries
        // loaded afterwards.
        library_.reset(dlopen(LUMID_PKCS11_MODULE, RTLD_NOW | RTLD_LOCAL));
        ASSERT_NE(library_, nullptr) << dlerror();
        const auto getList =
            reinterpret_cast<CK_C_GetFunctionList>(dlsym(library_.get(), "C_GetFunctionList"));
        ASSERT_NE(getList, nullptr);
        ASSERT_EQ(getList(&p11_), CKR_OK);
        CK_C_INITIALIZE_ARGS args{};
        args.flags = CKF_OS_LOCKING_OK;
        ASSERT_EQ(p11_->C_Initialize(&args), CKR_OK);
        // The refused second call must leave the first initialisation working, as everything after
        // it depends on that.
        EXPECT_EQ(p11_->C_Initialize(nullptr), CKR_CRYPTOKI_ALREADY_INITIALIZED);
        // Comes after C_Initialize, so the module has to notice a card that arrives while it is
        // running.
        insertVirtualCard();
    }

    // Goes from the inside out: the session, then the module, then the card stack beneath them.
    // `p11_` stays null when SetUp was skipped or stopped early, and then there is nothing to
    // finalise.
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
            // The second call stores how many slots it really wrote, which is fewer when a token
            // went away between the two calls.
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
        // The 0 returned below could also be a real slot ID, so the failure has to be recorded
        // here.
        ADD_FAILURE() << "no token in " << readerName;
        return 0;
    }

    // Sets `slot_` only once the session is open. The ASSERT ends just this helper, which is why
    // tests wrap the call in ASSERT_NO_FATAL_FAILURE. An earlier value of `session_` is
    // overwritten without being closed.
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
        // Ends the search; while one is active the session refuses to start another, and the next
        // `find` would fail.
        EXPECT_EQ(p11_->C_FindObjectsFinal(session_), CKR_OK);
        found.resize(count);
        return found;
    }

    // Size first, then the value: the protocol applications follow.
    std::vector<unsigned char> attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
        // With a null value pointer C_GetAttributeValue only fills in the length; the second call
        // reads into a buffer of exactly that size.
        CK_ATTRIBUTE query{type, nullptr, 0};
        EXPECT_EQ(p11_->C_GetAttributeValue(session_, object, &query, 1), CKR_OK);
        std::vector<unsigned char> value(query.ulValueLen);
        query.pValue = value.data();
        EXPECT_EQ(p11_->C_GetAttributeValue(session_, object, &query, 1), CKR_OK);
        return value;
    }

    // An invalid handle as `session` stands for the fixture's own session. The PIN is copied
    // because C_Login takes a pointer to non-const bytes.
    CK_RV login(const std::string& pin, CK_SESSION_HANDLE session = CK_INVALID_HANDLE) {
        std::string copy = pin;
        return p11_->C_Login(session == CK_INVALID_HANDLE ? session_ : session, CKU_USER,
                             reinterpret_cast<CK_UTF8CHAR_PTR>(copy.data()), copy.size());
    }

    CK_FLAGS tokenFlags() {
        CK_TOKEN_INFO info{};
        EXPECT_EQ(p11_->C_GetTokenInfo(slot_, &info), CKR_OK);
        return info.flags;
    }

    // The private key whose label ends with `suffix` (" Auth" or " Sign"); needs a login.
    CK_OBJECT_HANDLE privateKey(const std::string& suffix) {
        for (const CK_OBJECT_HANDLE key : find(CKO_PRIVATE_KEY)) {
            const auto label = attribute(key, CKA_LABEL);
            // The label is built from its byte range because attribute values carry no terminating
            // zero.
            if (std::string(label.begin(), label.end()).ends_with(suffix)) return key;
        }
        ADD_FAILURE() << "no private key labelled ..." << suffix;
        return CK_INVALID_HANDLE;
    }

    // The certificate with the key's CKA_ID, which is how applications pair them.
    X509Ptr certificateOf(CK_OBJECT_HANDLE key) {
        auto id = attribute(key, CKA_ID);
        CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
        // An object has to match both attributes of the template, so this finds only certificates
        // and only those with this ID.
        std::array<CK_ATTRIBUTE, 2> wanted{
            {{CKA_CLASS, &certificateClass, sizeof certificateClass}, {CKA_ID, id.data(), id.size()}}};
        EXPECT_EQ(p11_->C_FindObjectsInit(session_, wanted.data(), wanted.size()), CKR_OK);
        // Has room for two handles so that a second match shows up in the count; with room for
        // one, a duplicate ID would go unnoticed.
        std::array<CK_OBJECT_HANDLE, 2> found{};
        CK_ULONG count = 0;
        EXPECT_EQ(p11_->C_FindObjects(session_, found.data(), found.size(), &count), CKR_OK);
        EXPECT_EQ(p11_->C_FindObjectsFinal(session_), CKR_OK);
        EXPECT_EQ(count, 1U) << "certificates with the key's CKA_ID";
        if (count != 1) return nullptr;
        return parseCertificate(attribute(found[0], CKA_VALUE));
    }

    // One C_SignInit + C_Sign with the size query first, as applications do.
    std::optional<Bytes> sign(CK_SESSION_HANDLE session, const MechanismCase& mechanism, CK_OBJECT_HANDLE key,
                              Bytes data) {
        const auto hashLength = static_cast<CK_ULONG>(card::RSAPadding::digestSize(mechanism.digest));
        // Asks for a salt as long as the digest, 20 bytes for SHA-1 and 32 for SHA-256. The struct
        // is passed only for PSS, since the other mechanisms are refused when they come with
        // parameters.
        CK_RSA_PKCS_PSS_PARAMS pss{hashMechanism(mechanism.digest), mgfOf(mechanism.digest), hashLength};
        const bool isPSS = mechanism.encoding == Encoding::pss;
        CK_MECHANISM ckMechanism{mechanism.type, isPSS ? &pss : nullptr, isPSS ? sizeof pss : 0};
        EXPECT_EQ(p11_->C_SignInit(session, &ckMechanism, key), CKR_OK);
        CK_ULONG length = 0;
        // The length query leaves the operation active, so the call that signs needs no second
        // C_SignInit.
        EXPECT_EQ(p11_->C_Sign(session, data.data(), data.size(), nullptr, &length), CKR_OK);
        Bytes signature(length);
        const CK_RV rv = p11_->C_Sign(session, data.data(), data.size(), signature.data(), &length);
        EXPECT_EQ(rv, CKR_OK);
        if (rv != CKR_OK) return std::nullopt;
        signature.resize(length);
        return signature;
    }

    // The module follows pcscd on its own thread: a reader change reaches it a moment later.
    static bool eventually(const std::function<bool()>& condition) {
        // The condition is tried before the first look at the clock, so it runs at least once;
        // after that every 50 ms until it holds or 10 seconds have passed.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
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
    // Before the login the search succeeds and comes back empty; private keys are hidden and not
    // reported as an error.
    EXPECT_TRUE(find(CKO_PRIVATE_KEY).empty());

    const auto der = attribute(certificates.front(), CKA_VALUE);
    const unsigned char* cursor = der.data();
    const X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    EXPECT_NE(certificate, nullptr);

    CK_ULONG unknownValue = 0;
    // A certificate has no prime factor. The call must fail and also mark the attribute's length
    // as unavailable, so that the caller does not take the buffer for a value.
    CK_ATTRIBUTE unknown{CKA_PRIME_1, &unknownValue, sizeof unknownValue};
    EXPECT_EQ(p11_->C_GetAttributeValue(session_, certificates.front(), &unknown, 1),
              CKR_ATTRIBUTE_TYPE_INVALID);
    EXPECT_EQ(unknown.ulValueLen, CK_UNAVAILABLE_INFORMATION);

    ASSERT_EQ(login("1234"), CKR_OK);
    const auto keys = find(CKO_PRIVATE_KEY);
    EXPECT_EQ(keys.size(), 2U);
    // Each key pairs with exactly one certificate, and it is the certificate of that key.
    for (const CK_OBJECT_HANDLE key : keys) {
        const auto paired = certificateOf(key);
        ASSERT_NE(paired, nullptr);
        BIGNUM* raw = nullptr;
        // OpenSSL allocates the number because `raw` is null, and the smart pointer then owns it.
        ASSERT_EQ(EVP_PKEY_get_bn_param(X509_get0_pubkey(paired.get()), "n", &raw), 1);
        const openssl::BignumPtr modulus(raw);
        Bytes expected(static_cast<std::size_t>(BN_num_bytes(modulus.get())));
        // Writes the modulus big-endian without leading zeros, the form CKA_MODULUS has, so the
        // bytes can be compared directly.
        BN_bn2bin(modulus.get(), expected.data());
        EXPECT_EQ(attribute(key, CKA_MODULUS), expected);
    }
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
        const X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
        ASSERT_NE(certificate, nullptr);
        const openssl::MessageDigestContextPtr context(EVP_MD_CTX_new());
        ASSERT_EQ(EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr,
                                       X509_get0_pubkey(certificate.get())),
                  1);
        // The certificate of the other key is expected to fail here, so a mismatch is only left
        // uncounted.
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
    // Two digits are outside the allowed length, which has its own code and is not reported as a
    // wrong PIN.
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
    // Private keys can be found only while logged in, so the test logs in to get a handle and logs
    // out again before using it.
    ASSERT_EQ(login("1234"), CKR_OK);
    const auto keys = find(CKO_PRIVATE_KEY);
    ASSERT_FALSE(keys.empty());
    ASSERT_EQ(p11_->C_Logout(session_), CKR_OK);
    CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
    EXPECT_EQ(p11_->C_SignInit(session_, &mechanism, keys.front()), CKR_USER_NOT_LOGGED_IN);
    CK_MECHANISM deciphering{CKM_RSA_PKCS, nullptr, 0};
    // Can be checked in the same session because the refused C_SignInit left no operation active.
    EXPECT_EQ(p11_->C_DecryptInit(session_, &deciphering, keys.front()), CKR_USER_NOT_LOGGED_IN);
}

TEST_F(PKCS11Module, SignsWithEveryMechanismAndEachSignatureVerifies) {
    ASSERT_NO_FATAL_FAILURE(openSession());
    ASSERT_EQ(login("1234"), CKR_OK);
    const Bytes message = {'L', 'u', 'm', 'i', 'd', ' ', 'p', 'o', 't', 'p', 'i', 's'};
    for (const std::string suffix : {" Auth", " Sign"}) {
        const CK_OBJECT_HANDLE key = privateKey(suffix);
        const auto certificate = certificateOf(key);
        ASSERT_NE(certificate, nullptr);
        for (const auto& mechanism : mechanismCases) {
            SCOPED_TRACE(mechanism.name + suffix);
            // `signingInput` adapts the message to the mechanism, while `verifies` starts again
            // from the plain message, so each of the ten mechanisms is checked against the same
            // text.
            const auto signature = sign(session_, mechanism, key, signingInput(mechanism, message));
            ASSERT_TRUE(signature.has_value());
            // A 2048-bit RSA key gives signatures of 256 bytes whatever the mechanism.
            EXPECT_EQ(signature->size(), 256U);
            EXPECT_TRUE(verifies(certificate.get(), mechanism, message, *signature));
        }
    }
}

TEST_F(PKCS11Module, SignsInPartsAndKeepsTheOperationForALengthQuery) {
    ASSERT_NO_FATAL_FAILURE(openSession());
    ASSERT_EQ(login("1234"), CKR_OK);
    const CK_OBJECT_HANDLE key = privateKey(" Sign");
    const auto certificate = certificateOf(key);
    ASSERT_NE(certificate, nullptr);
    const auto& mechanism = mechanismCases[4];
    ASSERT_EQ(mechanism.type, CKM_SHA256_RSA_PKCS);
    CK_MECHANISM ckMechanism{mechanism.type, nullptr, 0};
    ASSERT_EQ(p11_->C_SignInit(session_, &ckMechanism, key), CKR_OK);
    // The refusal must not disturb the first operation: the parts below are still added to it.
    EXPECT_EQ(p11_->C_SignInit(session_, &ckMechanism, key), CKR_OPERATION_ACTIVE);
    Bytes first(5000, 'a');
    Bytes second = {'k', 'r', 'a', 'j'};
    ASSERT_EQ(p11_->C_SignUpdate(session_, first.data(), first.size()), CKR_OK);
    ASSERT_EQ(p11_->C_SignUpdate(session_, second.data(), second.size()), CKR_OK);
    // Deliberately too short. C_SignFinal has to report the 256 bytes it needs and keep the
    // operation with the data hashed so far, so that the next call can finish it.
    Bytes signature(10);
    CK_ULONG length = signature.size();
    EXPECT_EQ(p11_->C_SignFinal(session_, signature.data(), &length), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 256U);
    signature.resize(length);
    ASSERT_EQ(p11_->C_SignFinal(session_, signature.data(), &length), CKR_OK);
    // Joins the parts to 5004 bytes; the signature must equal one over the whole message, however
    // it was split.
    Bytes message = first;
    message.insert(message.end(), second.begin(), second.end());
    EXPECT_TRUE(verifies(certificate.get(), mechanism, message, signature));
    // A signature that was delivered ends the operation, unlike the short buffer above.
    EXPECT_EQ(p11_->C_SignFinal(session_, signature.data(), &length), CKR_OPERATION_NOT_INITIALIZED);
}

TEST_F(PKCS11Module, RefusesMechanismsParametersAndDataItCannotSign) {
    ASSERT_NO_FATAL_FAILURE(openSession());
    ASSERT_EQ(login("1234"), CKR_OK);
    const CK_OBJECT_HANDLE key = privateKey(" Auth");
    CK_RSA_PKCS_PSS_PARAMS sha384Params{CKM_SHA384, CKG_MGF1_SHA384, 48};
    // The encoded block of a 256 byte key has to hold the digest, the salt and two more bytes, so
    // with SHA-256 the salt can be at most 256 - 32 - 2 = 222 bytes.
    CK_RSA_PKCS_PSS_PARAMS hugeSalt{CKM_SHA256, CKG_MGF1_SHA256, 300};
    CK_RSA_PKCS_PSS_PARAMS unknownHash{CKM_MD5, CKG_MGF1_SHA256, 16};
    struct InitCase {
        std::string name;
        CK_MECHANISM mechanism;
        CK_RV expected;
    } initCases[] = {
        {"md5", {CKM_MD5_RSA_PKCS, nullptr, 0}, CKR_MECHANISM_INVALID},
        {"pss without parameters", {CKM_RSA_PKCS_PSS, nullptr, 0}, CKR_MECHANISM_PARAM_INVALID},
        {"hash other than the mechanism's",
         {CKM_SHA256_RSA_PKCS_PSS, &sha384Params, sizeof sha384Params},
         CKR_MECHANISM_PARAM_INVALID},
        {"salt longer than the key holds",
         {CKM_RSA_PKCS_PSS, &hugeSalt, sizeof hugeSalt},
         CKR_MECHANISM_PARAM_INVALID},
        {"unknown hash", {CKM_RSA_PKCS_PSS, &unknownHash, sizeof unknownHash}, CKR_MECHANISM_PARAM_INVALID},
        {"parameters where none belong",
         {CKM_RSA_PKCS, &sha384Params, sizeof sha384Params},
         CKR_MECHANISM_PARAM_INVALID},
    };
    for (auto& initCase : initCases) {
        SCOPED_TRACE(initCase.name);
        // All cases share one session, which works only if a refused C_SignInit leaves nothing
        // active; otherwise the next case would get CKR_OPERATION_ACTIVE.
        EXPECT_EQ(p11_->C_SignInit(session_, &initCase.mechanism, key), initCase.expected);
    }

    // Each length lies just outside its limit: PKCS#1 padding needs 11 bytes, so at most 245 of
    // 256 are left for data; a raw block may have 256; a SHA-256 digest has 32.
    struct DataCase {
        std::string name;
        CK_MECHANISM_TYPE type;
        std::size_t length;
    } dataCases[] = {
        {"PKCS#1 block without room for padding", CKM_RSA_PKCS, 246},
        {"raw block longer than the key", CKM_RSA_X_509, 257},
        {"PSS input that is not a SHA-256 digest", CKM_RSA_PKCS_PSS, 31},
    };
    CK_RSA_PKCS_PSS_PARAMS sha256Params{CKM_SHA256, CKG_MGF1_SHA256, 32};
    for (const auto& dataCase : dataCases) {
        SCOPED_TRACE(dataCase.name);
        const bool isPSS = dataCase.type == CKM_RSA_PKCS_PSS;
        CK_MECHANISM mechanism{dataCase.type, isPSS ? &sha256Params : nullptr,
                               isPSS ? sizeof sha256Params : 0};
        // Must succeed, because the length of the data becomes known only in C_Sign.
        ASSERT_EQ(p11_->C_SignInit(session_, &mechanism, key), CKR_OK);
        Bytes data(dataCase.length, 0x01);
        Bytes signature(256);
        CK_ULONG length = signature.size();
        EXPECT_EQ(p11_->C_Sign(session_, data.data(), data.size(), signature.data(), &length),
                  CKR_DATA_LEN_RANGE);
        // A failed C_Sign ends the operation.
        EXPECT_EQ(p11_->C_Sign(session_, data.data(), data.size(), signature.data(), &length),
                  CKR_OPERATION_NOT_INITIALIZED);
    }
}

// The Auth key deciphers; the Sign key does not.
TEST_F(PKCS11Module, DeciphersWithTheKeyThatAllowsIt) {
    ASSERT_NO_FATAL_FAILURE(openSession());
    ASSERT_EQ(login("1234"), CKR_OK);
    const CK_OBJECT_HANDLE authKey = privateKey(" Auth");
    const auto certificate = certificateOf(authKey);
    ASSERT_NE(certificate, nullptr);
    const Bytes secret = {'t', 'a', 'j', 'n', 'a'};
    const ContextPtr encrypting(EVP_PKEY_CTX_new(X509_get0_pubkey(certificate.get()), nullptr));
    Bytes encrypted(256);
    std::size_t encryptedLength = encrypted.size();
    ASSERT_TRUE(encrypting && EVP_PKEY_encrypt_init(encrypting.get()) == 1 &&
                EVP_PKEY_CTX_set_rsa_padding(encrypting.get(), RSA_PKCS1_PADDING) == 1 &&
                EVP_PKEY_encrypt(encrypting.get(), encrypted.data(), &encryptedLength, secret.data(),
                                 secret.size()) == 1);
    ASSERT_EQ(encryptedLength, 256U);

    // Returns the first code that is not CKR_OK, so a case can fail at the init, the length query
    // or the deciphering itself. `input` is a copy because C_Decrypt takes non-const bytes.
    const auto decipher = [&](CK_MECHANISM_TYPE type, CK_OBJECT_HANDLE key, Bytes input, Bytes& output) {
        CK_MECHANISM mechanism{type, nullptr, 0};
        CK_RV rv = p11_->C_DecryptInit(session_, &mechanism, key);
        if (rv != CKR_OK) return rv;
        CK_ULONG length = 0;
        rv = p11_->C_Decrypt(session_, input.data(), input.size(), nullptr, &length);
        if (rv != CKR_OK) return rv;
        output.resize(length);
        rv = p11_->C_Decrypt(session_, input.data(), input.size(), output.data(), &length);
        // The length query may report more than the plain text needs, so the output is cut to what
        // the second call stored, and emptied on failure.
        output.resize(rv == CKR_OK ? length : 0);
        return rv;
    };
    Bytes output;
    ASSERT_EQ(decipher(CKM_RSA_PKCS, authKey, encrypted, output), CKR_OK);
    EXPECT_EQ(output, secret);
    ASSERT_EQ(decipher(CKM_RSA_X_509, authKey, encrypted, output), CKR_OK);
    ASSERT_EQ(output.size(), 256U);
    // The raw mechanism returns the whole block with its padding still in place; the test strips
    // it to reach the same secret.
    EXPECT_EQ(card::RSAPadding::pkcs1Type2Payload(output), secret);

    EXPECT_EQ(decipher(CKM_RSA_PKCS, privateKey(" Sign"), encrypted, output), CKR_KEY_FUNCTION_NOT_PERMITTED);
    EXPECT_EQ(decipher(CKM_SHA256_RSA_PKCS, authKey, encrypted, output), CKR_MECHANISM_INVALID);
    // The input has to be as long as the modulus, and 255 bytes is one short.
    EXPECT_EQ(decipher(CKM_RSA_PKCS, authKey, Bytes(255, 0x01), output), CKR_ENCRYPTED_DATA_LEN_RANGE);
    // A block that deciphers to no PKCS#1 padding: the signature block of a raw signature.
    Bytes signatureBlock = card::RSAPadding::pkcs1SHA256(secret, 256);
    // Signing and deciphering both apply the private exponent, so deciphering this value applies
    // it twice and does not bring back the block that was signed.
    const auto notEncrypted = sign(session_, mechanismCases[1], authKey, signatureBlock);
    ASSERT_TRUE(notEncrypted.has_value());
    EXPECT_EQ(decipher(CKM_RSA_PKCS, authKey, *notEncrypted, output), CKR_ENCRYPTED_DATA_INVALID);
}

TEST_F(PKCS11Module, WrongPINsCountDownToTheFinalTryAndTheLock) {
    ASSERT_NO_FATAL_FAILURE(openSession());
    struct Step {
        CK_RV login;
        CK_FLAGS set;
        CK_FLAGS clear;
    };
    // Three wrong PINs in a row: the first leaves two tries, the second one, the third none. In
    // the last step the final-try flag has to go away when the locked flag appears.
    const Step steps[] = {
        {CKR_PIN_INCORRECT, CKF_USER_PIN_COUNT_LOW, CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED},
        {CKR_PIN_INCORRECT, CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY, CKF_USER_PIN_LOCKED},
        {CKR_PIN_LOCKED, CKF_USER_PIN_LOCKED, CKF_USER_PIN_FINAL_TRY},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE("wrong PIN " + std::to_string(i + 1));
        EXPECT_EQ(login("9999"), steps[i].login);
        const CK_FLAGS flags = tokenFlags();
        // Requires every flag in `set` and, on the next line, none in `clear`. A flag in neither,
        // such as the low count in the last step, is not checked.
        EXPECT_EQ(flags & steps[i].set, steps[i].set);
        EXPECT_EQ(flags & steps[i].clear, 0U);
    }
    // Blocked: the right PIN no longer opens it.
    EXPECT_EQ(login("1234"), CKR_PIN_LOCKED);
    EXPECT_TRUE(tokenFlags() & CKF_USER_PIN_LOCKED);
}

TEST_F(PKCS11Module, ABlockedCardRefusesTheLogin) {
    vcard_.reset();
    // The first card has to be seen leaving before the next goes in, or a later wait could be met
    // by the old card's state.
    ASSERT_TRUE(recorder_->waitFor(card::SlotState::empty));
    insertVirtualCard({{"triesLeft", 0}});
    // A blocked PIN does not prevent a session; only the login is refused.
    ASSERT_NO_FATAL_FAILURE(openSession());
    EXPECT_EQ(login("1234"), CKR_PIN_LOCKED);
    EXPECT_TRUE(tokenFlags() & CKF_USER_PIN_LOCKED);
}

TEST_F(PKCS11Module, RemovingTheCardEndsItsSessionsAndTheNextInsertionWorks) {
    ASSERT_NO_FATAL_FAILURE(openSession());
    ASSERT_EQ(login("1234"), CKR_OK);
    const CK_OBJECT_HANDLE key = privateKey(" Sign");
    const auto& mechanism = mechanismCases[4];
    const Bytes message = {'p', 'r', 'e'};

    vcard_->signal(SIGUSR1);
    ASSERT_TRUE(recorder_->waitFor(card::SlotState::empty));
    // `recorder_` shows what the test's own watch has seen. The module learns of the removal
    // separately, so the calls below have to wait until it reports the token as gone.
    EXPECT_TRUE(eventually([&] {
        CK_TOKEN_INFO info{};
        return p11_->C_GetTokenInfo(slot_, &info) == CKR_TOKEN_NOT_PRESENT;
    }));
    CK_MECHANISM ckMechanism{mechanism.type, nullptr, 0};
    // An open session remembers that it lost its token and says CKR_DEVICE_REMOVED, while opening
    // a new one asks about the empty slot and gets CKR_TOKEN_NOT_PRESENT.
    EXPECT_EQ(p11_->C_SignInit(session_, &ckMechanism, key), CKR_DEVICE_REMOVED);
    CK_SESSION_HANDLE refused = CK_INVALID_HANDLE;
    EXPECT_EQ(p11_->C_OpenSession(slot_, CKF_SERIAL_SESSION, nullptr, nullptr, &refused),
              CKR_TOKEN_NOT_PRESENT);

    vcard_->signal(SIGUSR2);
    ASSERT_TRUE(recorder_->waitFor(card::SlotState::validCard));
    // The old session stays gone; a new one on the new token works after its own login.
    CK_SESSION_HANDLE old = session_;
    // Cleared first so that TearDown does not close the old handle if no new session can be
    // opened.
    session_ = CK_INVALID_HANDLE;
    ASSERT_NO_FATAL_FAILURE(openSession());
    EXPECT_EQ(p11_->C_SignInit(old, &ckMechanism, key), CKR_DEVICE_REMOVED);
    // A session without its token can still be closed, and has to be closed by its owner.
    EXPECT_EQ(p11_->C_CloseSession(old), CKR_OK);
    // Shows that the old login did not carry over to the new insertion.
    EXPECT_TRUE(find(CKO_PRIVATE_KEY).empty());
    ASSERT_EQ(login("1234"), CKR_OK);
    const CK_OBJECT_HANDLE newKey = privateKey(" Sign");
    const auto signature = sign(session_, mechanism, newKey, message);
    ASSERT_TRUE(signature.has_value());
    const auto certificate = certificateOf(newKey);
    ASSERT_NE(certificate, nullptr);
    EXPECT_TRUE(verifies(certificate.get(), mechanism, message, *signature));
}

// The card pulled and pushed back between two calls is a new insertion all the same.
TEST_F(PKCS11Module, ACardReinsertedBetweenCallsEndsTheLogin) {
    ASSERT_NO_FATAL_FAILURE(openSession());
    ASSERT_EQ(login("1234"), CKR_OK);
    const CK_OBJECT_HANDLE key = privateKey(" Sign");
    vcard_->signal(SIGUSR1);
    ASSERT_TRUE(recorder_->waitFor(card::SlotState::empty));
    vcard_->signal(SIGUSR2);
    ASSERT_TRUE(recorder_->waitFor(card::SlotState::validCard));
    CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
    // The module may not have noticed the change yet, and an early call may even start an
    // operation, after which the next reports CKR_OPERATION_ACTIVE. So any other code just means
    // another try.
    EXPECT_TRUE(
        eventually([&] { return p11_->C_SignInit(session_, &mechanism, key) == CKR_DEVICE_REMOVED; }));
}

// Another program verifies the PIN on its own channel and releases it sensitive, as a PIN change, the
// self test or another client's logout does: the card is reset and forgets the PIN. A browser sees its
// next signature refused, the session no longer logged in, asks for the PIN again and signs.
TEST_F(PKCS11Module, AfterAnotherProgramResetTheCardTheNextLoginSignsAgain) {
    ASSERT_NO_FATAL_FAILURE(openSession());
    ASSERT_EQ(login("1234"), CKR_OK);
    const CK_OBJECT_HANDLE key = privateKey(" Auth");
    const auto certificate = certificateOf(key);
    ASSERT_NE(certificate, nullptr);
    const auto& mechanism = mechanismCases[4];
    ASSERT_EQ(mechanism.type, CKM_SHA256_RSA_PKCS);
    const Bytes before = {'p', 'r', 'e'};
    const auto first = sign(session_, mechanism, key, before);
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(verifies(certificate.get(), mechanism, before, *first));

    {
        // Qualified because this fixture's own `slot_`, a slot ID, hides the base class member of
        // the same name.
        const auto other = RealStack::slot_->makeSmartCard();
        ASSERT_NE(other, nullptr);
        other->withSession([&] {
            card::SerbianIDCard idCard(*other);
            idCard.selectApplication();
            idCard.verifyPIN("1234");
        });
        // Set before the block ends, so that it is in force when `other` is released at the
        // closing brace and the PIN is gone by the next signature.
        other->setSensitive(true);
    }

    CK_MECHANISM ckMechanism{mechanism.type, nullptr, 0};
    // Still succeeds, as the module finds out about the lost PIN only when the card refuses to
    // sign.
    ASSERT_EQ(p11_->C_SignInit(session_, &ckMechanism, key), CKR_OK);
    Bytes data = before;
    // A full-size buffer makes C_Sign go to the card; a null pointer would only ask for the
    // length.
    Bytes refused(256);
    CK_ULONG length = refused.size();
    EXPECT_EQ(p11_->C_Sign(session_, data.data(), data.size(), refused.data(), &length),
              CKR_USER_NOT_LOGGED_IN);
    CK_SESSION_INFO info{};
    ASSERT_EQ(p11_->C_GetSessionInfo(session_, &info), CKR_OK);
    EXPECT_EQ(info.state, static_cast<CK_STATE>(CKS_RO_PUBLIC_SESSION));

    ASSERT_EQ(login("1234"), CKR_OK);
    const Bytes after = {'p', 'o', 's', 'l', 'e'};
    // Uses the key handle from before the reset: the card never left the reader, so its token and
    // handles stay the same.
    const auto second = sign(session_, mechanism, key, after);
    ASSERT_TRUE(second.has_value());
    EXPECT_TRUE(verifies(certificate.get(), mechanism, after, *second));
}

TEST_F(PKCS11Module, SessionsOnSeveralThreadsSignAtOnce) {
    ASSERT_NO_FATAL_FAILURE(openSession());
    ASSERT_EQ(login("1234"), CKR_OK);
    const CK_OBJECT_HANDLE key = privateKey(" Auth");
    const auto certificate = certificateOf(key);
    ASSERT_NE(certificate, nullptr);
    const auto& mechanism = mechanismCases[7];
    constexpr int threads = 4;
    constexpr int signaturesEach = 5;
    std::atomic<int> verified = 0;
    std::atomic<bool> signing = true;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            // A session holds one signing operation at a time, so each thread needs its own. None
            // of them logs in, since the login above covers the token.
            CK_SESSION_HANDLE own = CK_INVALID_HANDLE;
            // A thread that gets no session leaves its signatures out of the count, and the final
            // check then fails.
            if (p11_->C_OpenSession(slot_, CKF_SERIAL_SESSION, nullptr, nullptr, &own) != CKR_OK) return;
            for (int i = 0; i < signaturesEach; ++i) {
                // Every message differs by thread and round, so a signature handed to the wrong
                // thread would not verify.
                const Bytes message = {static_cast<unsigned char>(t), static_cast<unsigned char>(i)};
                const auto signature = sign(own, mechanism, key, message);
                if (signature && verifies(certificate.get(), mechanism, message, *signature)) ++verified;
            }
            p11_->C_CloseSession(own);
        });
    }
    // Meanwhile another thread polls the slots the way browsers do.
    std::thread poller([&] {
        while (signing) {
            CK_ULONG count = 0;
            p11_->C_GetSlotList(CK_TRUE, nullptr, &count);
            CK_TOKEN_INFO info{};
            p11_->C_GetTokenInfo(slot_, &info);
        }
    });
    for (auto& worker : workers) worker.join();
    // Cleared only after the workers have finished, so the polling overlaps with all the signing;
    // until then the poller would never end and could not be joined.
    signing = false;
    poller.join();
    EXPECT_EQ(verified, threads * signaturesEach);
}

TEST_F(PKCS11Module, FinalizesWithSessionsLoginAndAnOperationOpen) {
    ASSERT_NO_FATAL_FAILURE(openSession());
    ASSERT_EQ(login("1234"), CKR_OK);
    CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
    // Left unfinished on purpose, so that C_Finalize meets an active operation as well as an open
    // session and a login.
    ASSERT_EQ(p11_->C_SignInit(session_, &mechanism, privateKey(" Sign")), CKR_OK);
    ASSERT_EQ(p11_->C_Finalize(nullptr), CKR_OK);
    // C_Finalize ended the session, so TearDown must not try to close it.
    session_ = CK_INVALID_HANDLE;
    CK_ULONG count = 0;
    EXPECT_EQ(p11_->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_CRYPTOKI_NOT_INITIALIZED);
    // Initialised again, it finds the card anew and asks for the PIN again.
    ASSERT_EQ(p11_->C_Initialize(nullptr), CKR_OK);
    // Goes through `cardSlot`, which waits until the module has found the card again. TearDown
    // then finalises this second initialisation.
    ASSERT_NO_FATAL_FAILURE(openSession());
    EXPECT_TRUE(find(CKO_PRIVATE_KEY).empty());
}

}  // namespace
}  // namespace lumid::e2e
