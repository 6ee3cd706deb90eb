// Through the real stack: pcscd with the vpcd driver, the virtual card program on the second
// virtual reader, our PC/SC backend and lumid-cli.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <signal.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "Process.hpp"
#include "VirtualReader.hpp"
#include "lumid/card/IDCardError.hpp"
#include "lumid/card/SerbianIDCard.hpp"

namespace lumid::e2e {
namespace {

using namespace std::chrono_literals;
using card::SlotState;

ProcessResult cliRead() { return runProcess({LUMID_CLI_PATH, "read", "--tries", "--reader", readerName}); }

TEST_F(RealStack, CliReadsTheVirtualCard) {
    insertVirtualCard();
    const auto result = cliRead();
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    const auto json = nlohmann::json::parse(result.out);

    EXPECT_EQ(json["reader"], readerName);
    for (const char* file : {"document", "personal", "residence"}) {
        EXPECT_FALSE(json["files"][file].empty()) << file;
    }
    EXPECT_GT(json["photoBytes"].get<int>(), 0);
    EXPECT_EQ(json["pinTriesLeft"], 3);

    const auto& certificates = json["certificates"];
    ASSERT_EQ(certificates.size(), 2u);
    int signing = 0;
    for (const auto& certificate : certificates) {
        EXPECT_EQ(certificate["keySizeBits"], 2048);
        EXPECT_TRUE(certificate["privateKeyFID"].is_string());
        EXPECT_EQ(certificate["certificateFID"].get<std::string>().size(), 4u);
        EXPECT_TRUE(certificate["notAfter"].is_string());
        const auto commonName = certificate["commonName"].get<std::string>();
        const bool isSigning = certificate["isSigningCertificate"].get<bool>();
        signing += isSigning;
        EXPECT_TRUE(commonName.ends_with(isSigning ? " Sign" : " Auth")) << commonName;
        // Only the authentication key may decipher.
        EXPECT_EQ(certificate["canDecrypt"].get<bool>(), !isSigning);
    }
    EXPECT_EQ(signing, 1);
}

TEST_F(RealStack, CardCanBeRemovedAndInsertedAgain) {
    insertVirtualCard();
    ASSERT_EQ(cliRead().exitStatus, 0);

    vcard_->signal(SIGUSR1);
    ASSERT_TRUE(recorder_->waitFor(SlotState::empty));
    const auto withoutCard = cliRead();
    EXPECT_EQ(withoutCard.exitStatus, 2);
    EXPECT_NE(withoutCard.err.find("Ubaci ličnu kartu"), std::string::npos) << withoutCard.err;

    vcard_->signal(SIGUSR2);
    ASSERT_TRUE(recorder_->waitFor(SlotState::validCard));
    const auto again = cliRead();
    EXPECT_EQ(again.exitStatus, 0) << again.err;
}

TEST_F(RealStack, UnsupportedCardIsACardError) {
    insertVirtualCard({{"atr", "3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 01 00 00 00 00 6A"}});
    const auto result = cliRead();
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.err, "Kartica nije podržana (nije Gemalto lična karta MUP-a).\n");
}

// The PIN, the private key and the reset of a sensitive channel, through pcscd.
TEST_F(RealStack, SignsWithTheVerifiedPinAndForgetsItOnRelease) {
    insertVirtualCard();
    auto channel = slot_->makeSmartCard();
    ASSERT_NE(channel, nullptr);
    card::SerbianIDCard idCard(*channel);
    channel->setSensitive(true);

    std::vector<card::CardCertificate> certificates;
    card::Bytes block(256, 0xFF);
    block[0] = 0x00;
    block[1] = 0x01;
    block[255] = 0x42;
    card::Bytes signature;
    channel->withSession([&] {
        idCard.selectApplication();
        certificates = idCard.readCertificates();
        ASSERT_EQ(certificates.size(), 2u);
        EXPECT_THROW(idCard.rawRSA(*certificates[0].privateKeyFID, block, false), card::IDCardError);
        try {
            idCard.verifyPIN("9999");
            FAIL() << "a wrong PIN was accepted";
        } catch (const card::IDCardError& error) {
            EXPECT_EQ(error.errorDescription(), "Pogrešan PIN. Preostalo pokušaja: 2.");
        }
        idCard.verifyPIN("1234");
        signature = idCard.rawRSA(*certificates[0].privateKeyFID, block, false);
    });

    // The raw signature opens with the certificate's public key to the very block sent.
    const unsigned char* der = certificates[0].der.data();
    std::unique_ptr<X509, decltype(&X509_free)> x509(
        d2i_X509(nullptr, &der, static_cast<long>(certificates[0].der.size())), X509_free);
    ASSERT_NE(x509, nullptr);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new(X509_get0_pubkey(x509.get()), nullptr), EVP_PKEY_CTX_free);
    ASSERT_EQ(EVP_PKEY_verify_recover_init(ctx.get()), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING), 1);
    card::Bytes recovered(256);
    std::size_t recoveredLength = recovered.size();
    ASSERT_EQ(EVP_PKEY_verify_recover(ctx.get(), recovered.data(), &recoveredLength, signature.data(),
                                      signature.size()),
              1);
    recovered.resize(recoveredLength);
    EXPECT_EQ(recovered, block);

    // A correct PIN restored the counter; the released sensitive channel reset the card, so a new
    // channel finds the PIN unverified.
    channel.reset();
    auto next = slot_->makeSmartCard();
    ASSERT_NE(next, nullptr);
    card::SerbianIDCard nextCard(*next);
    next->withSession([&] {
        nextCard.selectApplication();
        EXPECT_EQ(nextCard.pinTriesLeft(), 3);
        try {
            nextCard.rawRSA(*certificates[0].privateKeyFID, block, false);
            FAIL() << "the key was usable without a PIN";
        } catch (const card::IDCardError& error) {
            EXPECT_EQ(error.errorDescription(), "Potreban je PIN.");
        }
    });
}

// Two channels to one card: the second one's session starts only after the first one's ended.
TEST_F(RealStack, SessionsOfTwoChannelsDoNotInterleave) {
    insertVirtualCard();
    auto first = slot_->makeSmartCard();
    auto second = slot_->makeSmartCard();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);

    std::mutex mutex;
    std::vector<std::string> events;
    const auto record = [&](const std::string& event) {
        const std::lock_guard lock(mutex);
        events.push_back(event);
    };
    std::promise<void> firstStarted;
    std::thread other;
    first->withSession([&] {
        record("first begins");
        other = std::thread([&] {
            firstStarted.get_future().wait();
            second->withSession([&] { record("second begins"); });
        });
        firstStarted.set_value();
        // Long enough for the other thread to reach its session, were it not held off.
        std::this_thread::sleep_for(300ms);
        card::SerbianIDCard(*first).selectApplication();
        record("first ends");
    });
    other.join();
    EXPECT_EQ(events, (std::vector<std::string>{"first begins", "first ends", "second begins"}));
}

TEST(RealStackWithoutService, CliSaysPcscdIsNotReachable) {
    const auto result = runProcess({LUMID_CLI_PATH, "read"}, {"PCSCLITE_CSOCK_NAME=/nonexistent/pcscd.comm"});
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_NE(result.err.find("pcscd"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace lumid::e2e
