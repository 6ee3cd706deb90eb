// Several card channels signing at once through pcscd and the virtual card: the reset that makes a
// released sensitive channel's card forget the PIN must never land inside another channel's session.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <p11-kit/pkcs11.h>

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "VirtualReader.hpp"
#include "lumid/base/OpenSSL.hpp"
#include "lumid/card/RSAPadding.hpp"
#include "lumid/card/SerbianIDCard.hpp"
#include "lumid/smartbox/SmartBoxCardBackend.hpp"

namespace lumid::e2e {
namespace {

// Enough sessions at once, and one after another, that a reset between two commands of a session
// showed up in every run before the reset moved into the releasing channel's own session.
constexpr int parallelChannels = 4;
constexpr int roundsPerChannel = 10;
const std::string pin = "1234";

Bytes messageFor(const std::string& who, int round) {
    const std::string text = who + " " + std::to_string(round);
    return Bytes(text.begin(), text.end());
}

// Checks a SHA-256 PKCS#1 v1.5 signature with the certificate's public key, as a relying party does.
bool verifies(const card::CardCertificate& certificate, ByteView message, ByteView signature) {
    const auto x509 = certificate.x509();
    if (!x509) return false;
    const openssl::Ptr<EVP_MD_CTX> context(EVP_MD_CTX_new());
    return context &&
           EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, X509_get0_pubkey(x509.get())) == 1 &&
           EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

// Runs `work(worker, round)` for each round on each of `workers` threads at once; returns what
// each failed round said.
std::vector<std::string> runInParallel(int workers, const std::function<void(int, int)>& work) {
    std::mutex mutex;
    std::vector<std::string> failures;
    std::vector<std::thread> threads;
    for (int worker = 0; worker < workers; ++worker) {
        threads.emplace_back([&, worker] {
            for (int round = 0; round < roundsPerChannel; ++round) {
                try {
                    work(worker, round);
                } catch (const std::exception& error) {
                    const std::lock_guard lock(mutex);
                    failures.push_back("worker " + std::to_string(worker) + " round " + std::to_string(round) +
                                       ": " + error.what());
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    return failures;
}

class ConcurrentSessions : public RealStack {
protected:
    void SetUp() override {
        RealStack::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(insertVirtualCard());
        auto channel = slot_->makeSmartCard();
        ASSERT_NE(channel, nullptr);
        card::SerbianIDCard idCard(*channel);
        const auto certificates = channel->withSession([&] {
            idCard.selectApplication();
            return idCard.readCertificates();
        });
        for (const auto& certificate : certificates) {
            if (certificate.isSigningCertificate()) signing_ = certificate;
        }
        ASSERT_TRUE(signing_.privateKeyFID.has_value()) << "the card has no signing key";
    }

    card::CardCertificate signing_;
};

// Each worker opens its own channel per round, verifies the PIN and signs in one session, and
// releases the channel sensitive, as the signing service does for every request.
TEST_F(ConcurrentSessions, SensitiveChannelsSignInParallel) {
    const auto failures = runInParallel(parallelChannels, [&](int worker, int round) {
        const auto message = messageFor("channel " + std::to_string(worker), round);
        const auto block = card::RSAPadding::pkcs1SHA256(message, 256);
        auto channel = slot_->makeSmartCard();
        if (!channel) throw std::runtime_error("no channel to the card");
        channel->setSensitive(true);
        card::SerbianIDCard idCard(*channel);
        const auto signature = channel->withSession([&] {
            idCard.selectApplication();
            idCard.verifyPIN(pin);
            return idCard.rawRSA(*signing_.privateKeyFID, block, false);
        });
        if (!verifies(signing_, message, signature)) throw std::runtime_error("the signature does not verify");
    });
    EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

struct LibraryCloser {
    void operator()(void* library) const { dlclose(library); }
};

void checkRV(CK_RV rv, const char* call) {
    if (rv != CKR_OK) throw std::runtime_error(std::string(call) + " returned " + std::to_string(rv));
}

// The built PKCS#11 module, loaded as applications load it, initialised for threads.
class LoadedModule {
public:
    LoadedModule() : library_(dlopen(LUMID_PKCS11_MODULE, RTLD_NOW | RTLD_LOCAL)) {
        if (!library_) throw std::runtime_error(dlerror());
        const auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(library_.get(), "C_GetFunctionList"));
        if (!getList) throw std::runtime_error("no C_GetFunctionList");
        checkRV(getList(&p11_), "C_GetFunctionList");
        CK_C_INITIALIZE_ARGS args{};
        args.flags = CKF_OS_LOCKING_OK;
        checkRV(p11_->C_Initialize(&args), "C_Initialize");
    }
    ~LoadedModule() { p11_->C_Finalize(nullptr); }
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    CK_FUNCTION_LIST* operator->() const { return p11_; }

    // The test reader's slot; the module follows pcscd on its own thread, so it may see the card a
    // moment after the test did.
    CK_SLOT_ID testSlot() const {
        for (int attempt = 0; attempt < 200; ++attempt) {
            CK_ULONG count = 0;
            checkRV(p11_->C_GetSlotList(CK_TRUE, nullptr, &count), "C_GetSlotList");
            std::vector<CK_SLOT_ID> slots(count);
            checkRV(p11_->C_GetSlotList(CK_TRUE, slots.data(), &count), "C_GetSlotList");
            slots.resize(count);
            for (const CK_SLOT_ID slot : slots) {
                CK_SLOT_INFO info{};
                checkRV(p11_->C_GetSlotInfo(slot, &info), "C_GetSlotInfo");
                std::string description(reinterpret_cast<const char*>(info.slotDescription),
                                        sizeof info.slotDescription);
                description.erase(description.find_last_not_of(' ') + 1);
                if (description == readerName) return slot;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        throw std::runtime_error("the module shows no token in " + readerName);
    }

private:
    std::unique_ptr<void, LibraryCloser> library_;
    CK_FUNCTION_LIST* p11_ = nullptr;
};

// One application's session: log in, sign with the key `keyID`, log out. The application logs in
// again when the card has forgotten its login because another program's channel was released in
// between; any other failure is one.
Bytes signThroughModule(const LoadedModule& p11, CK_SLOT_ID slot, ByteView keyID,
                              Bytes message) {
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    checkRV(p11->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session), "C_OpenSession");
    const std::unique_ptr<CK_SESSION_HANDLE, std::function<void(CK_SESSION_HANDLE*)>> closer(
        &session, [&](CK_SESSION_HANDLE* open) { p11->C_CloseSession(*open); });
    constexpr int loginsAllowed = 20;
    for (int login = 0; login < loginsAllowed; ++login) {
        std::string copy = pin;
        checkRV(p11->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(copy.data()), copy.size()),
                "C_Login");
        CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
        Bytes id(keyID.begin(), keyID.end());
        std::array<CK_ATTRIBUTE, 2> wanted{
            {{CKA_CLASS, &keyClass, sizeof keyClass}, {CKA_ID, id.data(), id.size()}}};
        CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
        CK_ULONG found = 0;
        checkRV(p11->C_FindObjectsInit(session, wanted.data(), wanted.size()), "C_FindObjectsInit");
        checkRV(p11->C_FindObjects(session, &key, 1, &found), "C_FindObjects");
        checkRV(p11->C_FindObjectsFinal(session), "C_FindObjectsFinal");
        if (found != 1) throw std::runtime_error("the module shows no signing key");
        CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
        checkRV(p11->C_SignInit(session, &mechanism, key), "C_SignInit");
        Bytes signature(256);
        CK_ULONG length = signature.size();
        const CK_RV rv = p11->C_Sign(session, message.data(), message.size(), signature.data(), &length);
        if (rv == CKR_USER_NOT_LOGGED_IN) continue;
        checkRV(rv, "C_Sign");
        signature.resize(length);
        checkRV(p11->C_Logout(session), "C_Logout");
        return signature;
    }
    throw std::runtime_error("the login was lost " + std::to_string(loginsAllowed) + " times in a row");
}

// The PKCS#11 module (its login kept across its sessions, its channel released at logout) and the
// signing service's card backend (a sensitive channel per request) at the same time.
TEST_F(ConcurrentSessions, ModuleAndSigningServiceSignInParallel) {
    const LoadedModule p11;
    const CK_SLOT_ID slot = p11.testSlot();
    const auto source = std::make_shared<smartbox::SmartBoxCardSource>();
    source->setSlot(slot_);
    smartbox::SmartBoxCardBackend backend(source);

    const auto failures = runInParallel(2, [&](int worker, int round) {
        const bool module = worker == 0;
        const auto message = messageFor(module ? "module" : "signing service", round);
        Bytes signature;
        if (module) {
            signature = signThroughModule(p11, slot, *signing_.privateKeyFID, message);
        } else {
            const auto certificates = backend.certificates(pin);
            if (certificates.size() != 1) throw std::runtime_error("the service lists no signing certificate");
            signature = backend.sign(message, certificates.front().alias, pin).signature;
        }
        if (!verifies(signing_, message, signature)) throw std::runtime_error("the signature does not verify");
    });
    EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

}  // namespace
}  // namespace lumid::e2e
