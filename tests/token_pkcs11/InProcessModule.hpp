#pragma once

#include <gtest/gtest.h>
#include <p11-kit/pkcs11.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "TestReader.hpp"
#include "lumid/base/Log.hpp"
#include "lumid/sim/CardProfile.hpp"
#include "lumid/sim/TestPKI.hpp"
#include "lumid/sim/VirtualCard.hpp"

namespace lumid::pkcs11::test {

// The test PKI shared by every test process of this program.
const sim::TestPKI& sharedPKI();
// A virtual card with `profile`, issued from the shared PKI.
std::shared_ptr<sim::VirtualCard> virtualCard(const sim::CardProfile& profile = {});
// Whether `signature` is the Auth key's SHA-256 PKCS#1 v1.5 signature of `message`.
bool verifiesWithAuthKey(const Bytes& message, const Bytes& signature);
// `message` encrypted for the Auth key with PKCS#1 v1.5 padding.
Bytes encryptedForAuthKey(const Bytes& message);

// The module's code in this process with the test readers as its only readers (one, unless a test adds
// more before SetUp), initialised for each test; its log lines are collected.
class InProcessModule : public ::testing::Test {
protected:
    static constexpr CK_SLOT_ID slot = 0;

    void SetUp() override;
    void TearDown() override;

    CK_SESSION_HANDLE openSession();
    CK_RV login(CK_SESSION_HANDLE session, std::string pin);
    // The handles of the session's visible objects of `objectClass`, in the module's order.
    std::vector<CK_OBJECT_HANDLE> findObjects(CK_SESSION_HANDLE session, CK_OBJECT_CLASS objectClass);
    // The log lines ("category: message") that begin with `prefix`.
    std::size_t logLines(std::string_view prefix) const;

    std::shared_ptr<TestReader> reader_ = std::make_shared<TestReader>();
    std::vector<std::shared_ptr<TestReader>> readers_ = {reader_};
    CK_FUNCTION_LIST_PTR p11_ = nullptr;

private:
    std::vector<std::string> logLines_;
    logging::LogSink previousSink_;
};

// A logged-in session on a fresh virtual card's token, with its two private keys and first certificate
// at hand. Public, so tables of calls can reach them.
class LoggedInModule : public InProcessModule {
public:
    void SetUp() override;

    CK_FUNCTION_LIST_PTR p11() const { return p11_; }

    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    CK_OBJECT_HANDLE authKey = CK_INVALID_HANDLE;
    CK_OBJECT_HANDLE signKey = CK_INVALID_HANDLE;
    CK_OBJECT_HANDLE authCertificate = CK_INVALID_HANDLE;
};

}  // namespace lumid::pkcs11::test
