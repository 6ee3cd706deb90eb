// The signing service's card backend on the in-process virtual card.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>

#include "lumid/card/IDCardError.hpp"
#include "lumid/base/OpenSSL.hpp"
#include "lumid/sim/CardLayout.hpp"
#include "lumid/sim/SimulatedSlot.hpp"
#include "lumid/card/RSAPadding.hpp"
#include "lumid/smartbox/SmartBoxCardBackend.hpp"

namespace lumid::smartbox {
namespace {

using Failure = SmartBoxCardBackend::Failure;
using card::IDCardError;
using namespace std::chrono_literals;

// Loaded or created once. The fixture derives a copy for each card's holder from it, so the tests
// need not set up new keys each time.
const sim::TestPKI& sharedPKI() {
    static const sim::TestPKI pki =
        sim::TestPKI::loadOrCreate(LUMID_BACKEND_TEST_PKI_DIR, sim::CardProfile{}.certificateHolder());
    return pki;
}

// The second byte of a command APDU is its instruction, and 0x20 is VERIFY, the command that
// presents a PIN. The size check comes first so that a shorter entry is not read past its end.
bool isVerify(const sim::LoggedAPDU& exchange) { return exchange.command.size() > 1 && exchange.command[1] == 0x20; }

class Backend : public ::testing::Test {
protected:
    // Puts a new card in the reader with certificates made out to the profile's holder. The card
    // and its PKI are kept so that a test can compare results with them; a second call replaces
    // both.
    void insert(sim::CardProfile profile = {}) {
        pki_ = sharedPKI().withHolder(profile.certificateHolder());
        card_ = std::make_shared<sim::VirtualCard>(profile, *pki_);
        slot_->insert(card_);
    }

    // Counts on the card inserted last, so `insert` must have been called before; until then
    // `card_` is null.
    std::size_t verifyCommandsSent() const {
        const auto log = card_->log();
        return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), isVerify));
    }

    std::string signAlias() const { return "MUP-" + toHex(certificateFID(sim::layout::signCertificateFile)); }
    std::string authAlias() const { return "MUP-" + toHex(certificateFID(sim::layout::authCertificateFile)); }

    // High byte first: 0x7102 becomes {0x71, 0x02}, and the alias built from it is "MUP-7102".
    static Bytes certificateFID(std::uint16_t fid) {
        return {static_cast<std::uint8_t>(fid >> 8), static_cast<std::uint8_t>(fid)};
    }

    // Members are set up in this order: the slot comes from the manager, and the backend needs the
    // source. The source starts without a slot, and each test decides when to call `setSlot`.
    sim::SimulatedSlotManager readers_;
    std::shared_ptr<sim::SimulatedSlot> slot_ = readers_.addReader("Test Reader");
    std::shared_ptr<SmartBoxCardSource> source_ = std::make_shared<SmartBoxCardSource>();
    SmartBoxCardBackend backend_{source_};
    std::optional<sim::TestPKI> pki_;
    std::shared_ptr<sim::VirtualCard> card_;
};

TEST_F(Backend, ReaderNameOnlyWithASupportedCard) {
    EXPECT_EQ(backend_.readerName(), std::nullopt) << "no slot";
    source_->setSlot(slot_);
    EXPECT_EQ(backend_.readerName(), std::nullopt) << "empty reader";

    sim::CardProfile unsupported;
    // The ATR is the one difference from the default profile, so it alone makes the card
    // unsupported.
    unsupported.atr = bytesFromHex("3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 01 00 00 00 00 6A");
    insert(unsupported);
    EXPECT_EQ(backend_.readerName(), std::nullopt) << "unsupported card";

    insert();
    EXPECT_EQ(backend_.readerName(), "Test Reader");
    source_->setSlot(nullptr);
    EXPECT_EQ(backend_.readerName(), std::nullopt) << "reader handed back";
}

TEST_F(Backend, PinFormatComesBeforeTheCardAndNoCardAfterIt) {
    // Too short, not all digits, and too long. No slot is set yet, so a check of the card made
    // first would have thrown Failure instead of IDCardError.
    for (const char* pin : {"123", "12a4", "123456789"}) {
        try {
            backend_.certificates(pin);
            ADD_FAILURE() << pin;
        } catch (const IDCardError& error) {
            EXPECT_EQ(error.kind(), IDCardError::Kind::pinFormat) << pin;
        }
        EXPECT_THROW(backend_.sign(Bytes{1}, signAlias(), pin), IDCardError) << pin;
    }
    try {
        backend_.certificates("1234");
        ADD_FAILURE();
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.kind(), Failure::Kind::noCard);
        EXPECT_STREQ(failure.what(), "U čitaču nema lične karte.");
    }
    source_->setSlot(slot_);
    EXPECT_THROW(backend_.sign(Bytes{1}, signAlias(), "1234"), Failure) << "empty reader";
}

TEST_F(Backend, ListsTheValidSigningCertificateAfterThePin) {
    source_->setSlot(slot_);
    insert();
    // The PIN must reach the card exactly once, which the count of VERIFY commands below confirms.
    const auto certificates = backend_.certificates("1234");
    ASSERT_EQ(certificates.size(), 1u);
    EXPECT_EQ(certificates[0].alias, signAlias());
    EXPECT_EQ(certificates[0].name, "PETAR PETROVIĆ");
    EXPECT_EQ(verifyCommandsSent(), 1u);
}

TEST_F(Backend, ExpiredSigningCertificateIsNotOffered) {
    source_->setSlot(slot_);
    sim::CardProfile expired;
    // Cut to whole seconds, the precision of the validity times in a certificate.
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    // Valid from 730 days ago until yesterday, so only the end date rules the certificate out.
    expired.sign->validity = {now - 48h * 365, now - 24h};
    insert(expired);
    EXPECT_TRUE(backend_.certificates("1234").empty());
    EXPECT_EQ(verifyCommandsSent(), 1u) << "the PIN is still checked";
    EXPECT_THROW(backend_.sign(Bytes{1}, signAlias(), "1234"), Failure);
}

TEST_F(Backend, PinErrorsPassThrough) {
    source_->setSlot(slot_);
    sim::CardProfile lastTry;
    // With a single try left, one wrong PIN blocks the card at once. The correct PIN afterwards
    // must fail in the same way, and both errors arrive as IDCardError and not wrapped in Failure.
    lastTry.triesLeft = 1;
    insert(lastTry);
    try {
        backend_.certificates("9999");
        ADD_FAILURE();
    } catch (const IDCardError& error) {
        EXPECT_EQ(error.kind(), IDCardError::Kind::pinBlocked) << error.what();
    }
    try {
        backend_.sign(Bytes{1}, signAlias(), "1234");
        ADD_FAILURE();
    } catch (const IDCardError& error) {
        EXPECT_EQ(error.kind(), IDCardError::Kind::pinBlocked);
    }
}

TEST_F(Backend, SignsWithTheSigningKeyAndForgetsThePin) {
    source_->setSlot(slot_);
    insert();
    const Bytes message{'<', 'S', 'i', 'g', 'n', 'e', 'd', 'I', 'n', 'f', 'o', '/', '>'};
    const auto result = backend_.sign(message, signAlias(), "1234");
    EXPECT_EQ(result.certificateDER, pki_->certificateDER(sim::PKIRole::sign));

    const auto certificate = pki_->certificate(sim::PKIRole::sign);
    openssl::Ptr<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
    // The signature is checked with the public key from the certificate, over the message itself:
    // OpenSSL computes the SHA-256 here, and for an RSA key the default padding is PKCS #1 v1.5.
    // Both calls are compared with 1 because OpenSSL may also report failure with a negative
    // value.
    ASSERT_EQ(EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, X509_get0_pubkey(certificate.get())),
              1);
    EXPECT_EQ(EVP_DigestVerify(ctx.get(), result.signature.data(), result.signature.size(), message.data(),
                               message.size()),
              1);

    // The channel was sensitive: the card was reset on release, so the key needs the PIN again.
    auto channel = slot_->makeSmartCard();
    // The selection and the query share one session, so the query reaches the application just
    // selected.
    const auto answer = channel->withSession([&] {
        channel->send(0xA4, 0x04, 0x00, bytesFromHex("A0 00 00 00 63 50 4B 43 53 2D 31 35"));
        // VERIFY without data asks for the PIN's state and uses up no try. 0x63C3 means not
        // verified, with three tries left; a card that still remembered the PIN would answer
        // 0x9000.
        return channel->send(0x20, 0x00, 0x80);
    });
    EXPECT_EQ(answer.sw, 0x63C3);
}

TEST_F(Backend, AuthenticationCertificateCannotSignAndThePinIsNotSent) {
    source_->setSlot(slot_);
    insert();
    try {
        backend_.sign(Bytes{1}, authAlias(), "1234");
        ADD_FAILURE();
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.kind(), Failure::Kind::unknownCertificate);
        EXPECT_STREQ(failure.what(), "Sertifikat više nije na kartici.");
    }
    // The alias is refused before the PIN goes out, so a wrong choice of certificate cannot cost a
    // try.
    EXPECT_EQ(verifyCommandsSent(), 0u);
}

TEST(SmartBoxAlias, IsUpperCaseHexOfTheFileIdentifier) {
    card::CardCertificate certificate;
    // The second pair shows that a leading zero is kept and letters are upper case: 0x0A, 0xBC
    // gives "0ABC", not "ABC" or "0abc".
    for (const auto& [fid, alias] : std::vector<std::pair<Bytes, std::string>>{
             {{0x71, 0x02}, "MUP-7102"}, {{0x0A, 0xBC}, "MUP-0ABC"}}) {
        certificate.certificateFID = fid;
        EXPECT_EQ(smartBoxAlias(certificate), alias);
    }
}

}  // namespace
}  // namespace lumid::smartbox
