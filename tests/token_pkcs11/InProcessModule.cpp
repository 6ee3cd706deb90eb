#include "InProcessModule.hpp"

#include <algorithm>

#include "Module.hpp"

namespace lumid::pkcs11::test {

const sim::TestPKI& sharedPKI() {
    static const sim::TestPKI pki =
        sim::TestPKI::loadOrCreate(LUMID_MODULE_TEST_PKI_DIR, sim::CardProfile{}.certificateHolder());
    return pki;
}

std::shared_ptr<sim::VirtualCard> virtualCard(const sim::CardProfile& profile) {
    return std::make_shared<sim::VirtualCard>(profile, sharedPKI());
}

void InProcessModule::SetUp() {
    previousSink_ =
        logging::setLogSink([this](logging::LogLevel, std::string_view category, std::string_view message) {
            logLines_.push_back(std::string(category) + ": " + std::string(message));
        });
    setSlotManagerFactory([reader = reader_] { return std::make_unique<TestReaders>(reader); });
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

CK_RV InProcessModule::login(CK_SESSION_HANDLE session, std::string pin) {
    return p11_->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size());
}

std::size_t InProcessModule::logLines(std::string_view prefix) const {
    return static_cast<std::size_t>(
        std::ranges::count_if(logLines_, [&](const std::string& line) { return line.starts_with(prefix); }));
}

}  // namespace lumid::pkcs11::test
