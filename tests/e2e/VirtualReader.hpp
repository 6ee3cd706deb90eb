#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "Process.hpp"
#include "lumid/card/PCSC.hpp"
#include "lumid/card/Slot.hpp"

namespace lumid::e2e {

// The vpcd driver's second reader: a virtual card run by hand on the first one does not disturb tests.
inline const std::string readerName = "Virtual PCD 00 01";
inline const std::string readerPort = "35964";
// In the build tree: the test PKI is generated once and shared by every test process.
inline const std::filesystem::path workDirectory = LUMID_E2E_WORK_DIR;
// The test PKI the virtual cards are issued from: generated once and shared by every test process,
// or the build's own test CA where a test needs cards that chain to the CA files the app installs.
#ifdef LUMID_E2E_PKI_DIR
inline const std::filesystem::path pkiDirectory = LUMID_E2E_PKI_DIR;
#else
inline const std::filesystem::path pkiDirectory = workDirectory / "pki";
#endif

// Collects the states a slot reports so a test can wait for one.
class StateRecorder {
public:
    explicit StateRecorder(card::Slot& slot);
    bool waitFor(card::SlotState wanted, std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    card::SlotState last_ = card::SlotState::missing;
    card::Subscription subscription_;
};

// Runs lumid-vcard with `profile` (JSON) on the test reader and waits until it has connected.
std::unique_ptr<BackgroundProcess> startVirtualCard(const nlohmann::json& profile);

// The certificates of a virtual card with `profile` (the holder's follow the profile; the CAs are
// shared), exported into `directory`, which is returned.
std::filesystem::path exportedCertificates(const nlohmann::json& profile = nlohmann::json::object(),
                                           const std::filesystem::path& directory = workDirectory / "ca");

// pcscd with the virtual card in the test reader; a missing pcscd skips, or fails when
// LUMID_E2E_REQUIRED is set (scripts/test.sh sets it).
class RealStack : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        manager_ = card::makePCSCSlotManager();
        if (!manager_) {
            if (std::getenv("LUMID_E2E_REQUIRED")) FAIL() << "pcscd is not reachable";
            GTEST_SKIP() << "pcscd is not reachable; scripts/test.sh starts it";
        }
    }
    static void TearDownTestSuite() { manager_.reset(); }

    void SetUp() override {
        if (!manager_) GTEST_SKIP();
        slot_ = manager_->slotNamed(readerName);
        ASSERT_NE(slot_, nullptr) << "the vpcd driver's second reader is missing";
        recorder_ = std::make_unique<StateRecorder>(*slot_);
    }

    // Starts the virtual card with `profile` (JSON) and waits until pcscd sees it.
    void insertVirtualCard(const nlohmann::json& profile = nlohmann::json::object()) {
        vcard_ = startVirtualCard(profile);
        ASSERT_TRUE(recorder_->waitFor(card::SlotState::validCard)) << "pcscd did not see the virtual card";
    }

    void TearDown() override {
        vcard_.reset();
        if (recorder_) {
            EXPECT_TRUE(recorder_->waitFor(card::SlotState::empty)) << "the reader did not become empty";
        }
        recorder_.reset();
    }

    static inline std::unique_ptr<card::SlotManager> manager_;
    std::shared_ptr<card::Slot> slot_;
    std::unique_ptr<StateRecorder> recorder_;
    std::unique_ptr<BackgroundProcess> vcard_;
};

}  // namespace lumid::e2e
