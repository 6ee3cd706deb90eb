// The token framework on the in-process virtual card.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "lumid/base/OpenSSL.hpp"
#include "lumid/base/SHA256.hpp"
#include "lumid/card/IDCardError.hpp"
#include "lumid/card/SerbianIDCard.hpp"
#include "lumid/sim/CardLayout.hpp"
#include "lumid/sim/SimulatedSlot.hpp"
#include "lumid/token/TokenDriver.hpp"
#include "lumid/token/TokenError.hpp"
#include "lumid/token/TokenLog.hpp"
#include "lumid/token/TokenSession.hpp"

namespace lumid::token {
namespace {

using card::IDCardError;

// The function-local static loads or creates the PKI at the first call, and the whole test process
// then shares that one object. It is built for the holder of a default CardProfile, which is what
// lets insert() recognise a default card by comparing holders.
const sim::TestPKI& sharedPKI() {
    static const sim::TestPKI pki =
        sim::TestPKI::loadOrCreate(LUMID_TOKEN_TEST_PKI_DIR, sim::CardProfile{}.certificateHolder());
    return pki;
}

// Splits a 16-bit identifier with the high byte first: 0x600C becomes {0x60, 0x0C}, the form in
// which the session tests below write an object ID.
Bytes fid(std::uint16_t value) {
    return {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

// A token's object IDs are the two-byte identifiers from the card layout, so expected items and
// requests are built from the same constants the virtual card uses.
const Bytes authCertificate = fid(sim::layout::authCertificateFile);
const Bytes signCertificate = fid(sim::layout::signCertificateFile);
const Bytes authKey = fid(sim::layout::authKey);
const Bytes signKey = fid(sim::layout::signKey);

// Three characters per byte hold two digits and the terminating null. The fixed width keeps
// leading zeros, so 0x0A gives "0a" and ten bytes give twenty characters.
std::string lowerHex(ByteView bytes) {
    std::string hex;
    for (const auto byte : bytes) {
        std::array<char, 3> pair{};
        std::snprintf(pair.data(), pair.size(), "%02x", byte);
        hex += pair.data();
    }
    return hex;
}

// The sink receives string views, so a line keeps its own copies, which can still be searched
// after the logging call has returned.
struct LogLine {
    LogLevel level;
    std::string category;
    std::string message;
};

// Returns the TokenError that `body` throws, so a test can check its number, text and tries.
// Another exception type passes through to the test. When nothing is thrown, the failure is
// recorded and a placeholder error is returned so that the caller's checks can still run.
template <class Body>
TokenError tokenErrorOf(Body&& body) {
    try {
        body();
    } catch (const TokenError& error) {
        return error;
    }
    ADD_FAILURE() << "no TokenError";
    return TokenError(TokenErrorCode::corruptedData, "none");
}

// A reader whose card answers every command with "file not found".
class UnreadableCard final : public card::SmartCard {
protected:
    // The reply is a bare two-byte status word without data, so the driver meets a status failure
    // where it expected file contents.
    Bytes transmit(ByteView) override { return {0x6A, 0x82}; }
    void beginSession() override {}
    void endSession(SessionEnd) noexcept override {}
};

// Reports a valid card with a chosen ATR, so a test can vary the ATR alone while the card behind
// it stays unreadable. The observer passed to observeState is dropped and never called.
class UnreadableSlot final : public card::Slot {
public:
    explicit UnreadableSlot(Bytes atr) : atr_(std::move(atr)) {}
    std::string name() const override { return "Unreadable"; }
    card::SlotState state() const override { return card::SlotState::validCard; }
    std::optional<Bytes> atr() const override { return atr_; }
    std::unique_ptr<card::SmartCard> makeSmartCard() override { return std::make_unique<UnreadableCard>(); }
    card::Subscription observeState(std::function<void(card::SlotState)>) override { return {}; }

private:
    Bytes atr_;
};

// Gives each test its own readers, driver and captured log. A test first calls insert() to put a
// virtual card into a reader and then tokenIn() to have the driver read it.
class TokenTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The sink's lambda holds `this`, so TearDown must put the previous sink back before the
        // fixture is destroyed; otherwise later log calls would write to a vector that no longer
        // exists.
        previousSink_ =
            setLogSink([this](LogLevel level, std::string_view category, std::string_view message) {
                logLines_.push_back({level, std::string(category), std::string(message)});
            });
    }
    void TearDown() override { setLogSink(previousSink_); }

    // Adds the reader on first use and reuses it afterwards, so a second call with the same name
    // puts a new card into the same slot. The returned pointer is shared with the slot, which lets
    // a test read or clear the log of the card in use.
    std::shared_ptr<sim::VirtualCard> insert(sim::CardProfile profile = {},
                                             const std::string& reader = "Reader A") {
        auto slot = readers_.reader(reader);
        if (!slot) slot = readers_.addReader(reader);
        // Issuing again signs anew, so the default holder keeps the shared certificates.
        const auto holder = profile.certificateHolder();
        // A profile with another holder gets certificates of its own, and therefore another
        // instance ID. That is how tests make a second, distinguishable card.
        const auto pki = holder == sharedPKI().holder() ? sharedPKI() : sharedPKI().withHolder(holder);
        auto virtualCard = std::make_shared<sim::VirtualCard>(profile, pki);
        slot->insert(virtualCard);
        return virtualCard;
    }

    // Creating the token reads the card, so for a card that is refused the exception comes out of
    // this call.
    Token tokenIn(const std::string& reader = "Reader A") {
        return driver_.createToken(readers_.slotNamed(reader));
    }

    // Compares the whole message and ignores the level. The search covers everything logged since
    // SetUp, or since the test last cleared logLines_.
    bool logged(const std::string& category, const std::string& message) const {
        return std::ranges::any_of(logLines_, [&](const LogLine& line) {
            return line.category == category && line.message == message;
        });
    }

    // The instruction byte is the second byte of a command APDU; the size check keeps shorter
    // entries from being read past their end.
    static std::size_t commandsWithINS(const sim::VirtualCard& virtualCard, std::uint8_t ins) {
        const auto log = virtualCard.log();
        return static_cast<std::size_t>(std::ranges::count_if(
            log, [&](const sim::LoggedAPDU& e) { return e.command.size() > 1 && e.command[1] == ins; }));
    }

    // Members are destroyed in reverse order, so logLines_ goes before driver_ and readers_. By
    // then TearDown has restored the previous sink, so nothing those two log while being destroyed
    // can reach the vector.
    sim::SimulatedSlotManager readers_;
    TokenDriver driver_;
    std::vector<LogLine> logLines_;
    LogSink previousSink_;
};

// --- Token ---------------------------------------------------------------------------------------

TEST_F(TokenTest, TwoCertificatesGiveFourItemsInCardOrder) {
    // The expected order is each certificate followed by its key, with the auth pair before the
    // sign pair.
    insert();
    const Token token = tokenIn();
    const auto& items = token.keychainItems();
    // Has to be an ASSERT, because the lines below index items[0] to items[3].
    ASSERT_EQ(items.size(), 4u);

    const std::string authLabel = "PETAR PETROVIĆ 123456789 Auth";
    const std::string signLabel = "PETAR PETROVIĆ 123456789 Sign";
    // Both keys are expected to carry the same map, and its value "PIN" is the constraint name
    // that beginAuth accepts in the session tests.
    const std::map<int, std::string> pinForBoth{{2, "PIN"}, {3, "PIN"}};

    ASSERT_TRUE(std::holds_alternative<CertificateItem>(items[0]));
    EXPECT_EQ(std::get<CertificateItem>(items[0]),
              (CertificateItem{authCertificate, authLabel, sharedPKI().certificateDER(sim::PKIRole::auth)}));
    // The two expected key items differ in ID, label and the second of the four flags, which is
    // true for the auth key and false for the sign key.
    ASSERT_TRUE(std::holds_alternative<KeyItem>(items[1]));
    EXPECT_EQ(std::get<KeyItem>(items[1]),
              (KeyItem{authKey, authLabel, KeyType::rsa, 2048, true, true, false, false, pinForBoth}));
    ASSERT_TRUE(std::holds_alternative<CertificateItem>(items[2]));
    EXPECT_EQ(std::get<CertificateItem>(items[2]),
              (CertificateItem{signCertificate, signLabel, sharedPKI().certificateDER(sim::PKIRole::sign)}));
    ASSERT_TRUE(std::holds_alternative<KeyItem>(items[3]));
    EXPECT_EQ(std::get<KeyItem>(items[3]),
              (KeyItem{signKey, signLabel, KeyType::rsa, 2048, true, false, false, false, pinForBoth}));

    // The exact wording of these lines is under test. The ATR line also shows that a default
    // profile presents supportedATR(1).
    EXPECT_TRUE(logged("token", "tokenDriver createTokenFor pozvan"));
    EXPECT_TRUE(logged("token", "createToken: ATR=" + toHex(sim::supportedATR(1)) + " known=true"));
    EXPECT_TRUE(logged("token", "createToken: pročitano 2 sertifikata"));
}

TEST_F(TokenTest, OneCertificateCardGivesItsTwoItems) {
    sim::CardProfile signOnly;
    // With the auth certificate gone, the sign pair moves up to positions 0 and 1; no empty place
    // is left for the absent pair.
    signOnly.auth.reset();
    insert(signOnly);
    // Copied, not bound to a reference, because the token is a temporary that is destroyed at the
    // end of this statement.
    const auto items = tokenIn().keychainItems();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(std::get<CertificateItem>(items[0]).objectID, signCertificate);
    EXPECT_EQ(std::get<KeyItem>(items[1]).objectID, signKey);
}

TEST_F(TokenTest, InstanceIDIsTheFirstCertificatesDigestAndStableAcrossInsertions) {
    insert();
    const std::string first = tokenIn().cardInstanceID();
    // The view points into a temporary digest, which lives until the end of the full expression.
    // Ten bytes written as two digits each give the twenty characters checked next.
    EXPECT_EQ(first,
              lowerHex(ByteView(sha256(sharedPKI().certificateDER(sim::PKIRole::auth))).first(10)));
    EXPECT_EQ(first.size(), 20u);

    insert();
    // The second insert() builds a new VirtualCard from the same shared certificates, so an ID
    // that depended on the card object or on the insertion would differ here.
    EXPECT_EQ(tokenIn().cardInstanceID(), first) << "the same card inserted again";

    sim::CardProfile otherHolder;
    // Changing one personal field makes the holder unequal to the shared one, so insert() issues
    // new certificates and the digest of the first one changes.
    otherHolder.holder.personal[1558] = "0101990710000";
    insert(otherHolder);
    EXPECT_NE(tokenIn().cardInstanceID(), first) << "another first certificate";
}

TEST(CardInstanceID, IsTheFirstTenBytesOfSHA256InLowerCaseHex) {
    // FIPS 180-2's examples: SHA-256 of "abc" and of nothing.
    const std::string abc = "abc";
    EXPECT_EQ(cardInstanceIDOf(ByteView(reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size())),
              "ba7816bf8f01cfea4141");
    // An empty view is valid input and gives the digest of nothing, not an error.
    EXPECT_EQ(cardInstanceIDOf({}), "e3b0c44298fc1c149afb");
}

// The same unreadable card fails in two ways depending on its ATR. An unknown ATR gives TokenError
// -7, while a supported one lets the card's own IDCardError through with kind status. Both must
// leave an error line in the log.
TEST_F(TokenTest, UnreadableCardFailsByItsATR) {
    struct Case {
        const char* name;
        Bytes atr;
        bool expectCardError;
    };
    const std::vector<Case> cases{
        {"unknown ATR", bytesFromHex("3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 01 00 00 00 00 6A"),
         false},
        {"supported ATR", sim::supportedATR(2), true},
    };
    for (const auto& c : cases) {
        const auto slot = std::make_shared<UnreadableSlot>(c.atr);
        // tokenErrorOf catches only TokenError, so the card's own exception is caught by hand
        // here.
        if (c.expectCardError) {
            try {
                driver_.createToken(slot);
                ADD_FAILURE() << c.name;
            } catch (const IDCardError& error) {
                EXPECT_EQ(error.kind(), IDCardError::Kind::status) << c.name;
            }
        } else {
            EXPECT_EQ(tokenErrorOf([&] { driver_.createToken(slot); }).number(), -7) << c.name;
        }
        // Only the start of the message is compared, which leaves the reason written after the
        // colon open.
        EXPECT_TRUE(std::ranges::any_of(logLines_, [](const LogLine& line) {
            return line.level == LogLevel::error &&
                   line.message.starts_with("createToken: kartica odbijena: ");
        })) << c.name;
        // Without clearing, the second case could pass on the line that the first one logged.
        logLines_.clear();
    }
}

// A card that can be read but holds no certificate gives -6, distinct from the -7 of an unknown
// ATR.
TEST_F(TokenTest, CardWithoutCertificatesIsObjectNotFound) {
    sim::CardProfile empty;
    empty.auth.reset();
    empty.sign.reset();
    insert(empty);
    EXPECT_EQ(tokenErrorOf([&] { tokenIn(); }).number(), -6);
}

TEST_F(TokenTest, ConfigurationFindsItsCardInTheSecondReader) {
    sim::CardProfile otherHolder;
    otherHolder.holder.personal[1558] = "0101990710000";
    const auto firstCard = insert(otherHolder, "Reader A");
    insert({}, "Reader B");
    const std::string wanted = tokenIn("Reader B").cardInstanceID();
    // Cleared so that whatever the first card's log holds later comes from the search itself.
    firstCard->clearLog();

    const Token found = driver_.tokenForConfiguration(&readers_, wanted);
    EXPECT_EQ(found.cardInstanceID(), wanted);
    EXPECT_FALSE(firstCard->log().empty()) << "the first reader's card was read";
    EXPECT_TRUE(logged("token", "tokenFor configuration: kartica pronađena u Reader B"));

    // An ID that no inserted card has and a null slot manager both end in -7; the null is an
    // ordinary failure for the caller to handle.
    EXPECT_EQ(
        tokenErrorOf([&] { driver_.tokenForConfiguration(&readers_, "00112233445566778899"); }).number(), -7);
    EXPECT_TRUE(logged("token", "tokenFor configuration: kartica 00112233445566778899 nije u čitaču"));
    EXPECT_EQ(tokenErrorOf([&] { driver_.tokenForConfiguration(nullptr, wanted); }).number(), -7);
}

// --- Session -------------------------------------------------------------------------------------

TEST_F(TokenTest, OnlyRawRSAWithAFittingKeyIsSupported) {
    insert();
    // The token is a temporary, so the session has to stay usable after the Token object it came
    // from is gone.
    const TokenSession session = tokenIn().createSession();
    struct Case {
        Operation operation;
        Bytes key;
        KeyAlgorithm algorithm;
        bool supported;
    };
    // Raw signing fits both keys, but raw decryption fits only the auth key. Algorithms with
    // padding or a digest are refused, so the caller must build the padded block itself. A
    // certificate's ID or an unknown ID answers false and does not throw.
    const std::vector<Case> cases{
        {Operation::signData, signKey, KeyAlgorithm::rsaSignatureRaw, true},
        {Operation::signData, authKey, KeyAlgorithm::rsaSignatureRaw, true},
        {Operation::signData, signKey, KeyAlgorithm::rsaSignatureDigestPKCS1v15SHA256, false},
        {Operation::signData, signKey, KeyAlgorithm::rsaSignatureDigestPSSSHA256, false},
        {Operation::signData, signKey, KeyAlgorithm::rsaEncryptionRaw, false},
        {Operation::decryptData, authKey, KeyAlgorithm::rsaEncryptionRaw, true},
        {Operation::decryptData, authKey, KeyAlgorithm::rsaEncryptionPKCS1, false},
        {Operation::decryptData, signKey, KeyAlgorithm::rsaEncryptionRaw, false},
        {Operation::performKeyExchange, authKey, KeyAlgorithm::rsaEncryptionRaw, false},
        {Operation::readData, authKey, KeyAlgorithm::rsaSignatureRaw, false},
        {Operation::signData, signCertificate, KeyAlgorithm::rsaSignatureRaw, false},
        {Operation::signData, Bytes{0x60, 0x0C}, KeyAlgorithm::rsaSignatureRaw, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(session.supportsOperation(c.operation, c.key, c.algorithm), c.supported) << "case " << i;
    }
}

TEST_F(TokenTest, PinConstraintGivesANumericFourToEightDigitEntry) {
    const auto virtualCard = insert();
    TokenSession session = tokenIn().createSession();
    const auto operation = session.beginAuth("PIN");
    EXPECT_EQ(operation.pinFormat(), (PINFormat{PINCharset::numeric, 4, 8}));

    // Reading the certificates has already filled the log; clearing it lets the last check show
    // that a refused constraint sends nothing. The name must match exactly, so "pin" is refused
    // like the empty string.
    virtualCard->clearLog();
    for (const char* constraint : {"Password", "", "pin"}) {
        EXPECT_EQ(tokenErrorOf([&] { session.beginAuth(constraint); }).number(), -8) << constraint;
    }
    EXPECT_TRUE(virtualCard->log().empty());
}

TEST_F(TokenTest, PinOfWrongFormReachesNoCard) {
    const auto virtualCard = insert();
    TokenSession session = tokenIn().createSession();
    // One PIN is too short with three digits, one is empty, one contains a letter, and one is too
    // long with nine digits. Each gets a fresh operation.
    for (const char* pin : {"123", "", "12a4", "123456789"}) {
        auto operation = session.beginAuth("PIN");
        operation.setPIN(pin);
        const TokenError error = tokenErrorOf([&] { operation.finish(); });
        EXPECT_EQ(error.number(), -5) << pin;
        EXPECT_EQ(error.description(), "PIN mora imati od 4 do 8 cifara.") << pin;
        // The card was not asked, so there is no count to report; nullopt is different from zero
        // tries, which means blocked.
        EXPECT_EQ(error.triesLeft(), std::nullopt) << pin;
    }
    // 0x20 is the VERIFY instruction. A malformed PIN that reached the card could cost the holder
    // a try.
    EXPECT_EQ(commandsWithINS(*virtualCard, 0x20), 0u);
    EXPECT_TRUE(logged("pin", "PIN: nema PIN-a ili je neispravan, kartici nije poslato ništa"));

    // A default-constructed operation has no card behind it. Even a well-formed PIN must then end
    // in -5.
    PINAuthOperation withoutCard;
    withoutCard.setPIN("1234");
    EXPECT_EQ(tokenErrorOf([&] { withoutCard.finish(); }).number(), -5);
}

TEST_F(TokenTest, VerifyAnswersBecomeAuthenticationFailedWithTries) {
    struct Case {
        int triesLeft;
        const char* pin;
        std::optional<int> expectedTries;
        std::string description;
        std::string statusLine;
    };
    // The last digit of status 63Cx is the number of tries left: a card with 3 tries answers a
    // wrong PIN with 63C2, and one with 1 try answers 63C0, which is reported as blocked. In the
    // last case the card is blocked beforehand, so even 1234 fails; its empty status line skips
    // that check.
    const std::vector<Case> cases{
        {3, "9999", 2, "Pogrešan PIN. Preostalo pokušaja: 2.", "PIN: VERIFY status 63C2"},
        {2, "9999", 1, "Pogrešan PIN. Preostalo pokušaja: 1.", "PIN: VERIFY status 63C1"},
        {1, "9999", 0, "PIN je blokiran. Deblokada se radi u policijskoj upravi.", "PIN: VERIFY status 63C0"},
        {0, "1234", 0, "PIN je blokiran. Deblokada se radi u policijskoj upravi.", ""},
    };
    for (const auto& c : cases) {
        sim::CardProfile profile;
        profile.triesLeft = c.triesLeft;
        insert(profile);
        TokenSession session = tokenIn().createSession();
        auto operation = session.beginAuth("PIN");
        operation.setPIN(c.pin);
        const TokenError error = tokenErrorOf([&] { operation.finish(); });
        EXPECT_EQ(error.number(), -5) << c.triesLeft;
        EXPECT_EQ(error.triesLeft(), c.expectedTries) << c.triesLeft;
        EXPECT_EQ(error.description(), c.description) << c.triesLeft;
        if (!c.statusLine.empty()) {
            EXPECT_TRUE(logged("pin", c.statusLine)) << c.triesLeft;
        }
        EXPECT_TRUE(logged("pin", "PIN: " + c.description)) << c.triesLeft;
    }
    // Runs over the lines of all four cases together: neither PIN that was entered may appear in
    // any log message.
    for (const auto& line : logLines_) {
        EXPECT_EQ(line.message.find("9999"), std::string::npos) << line.message;
        EXPECT_EQ(line.message.find("1234"), std::string::npos) << line.message;
    }
}

// Starts each test with the PIN already verified. The base SetUp has to run first, and the card's
// log is cleared last so that tests see only the commands they cause themselves.
class SignedInTest : public TokenTest {
protected:
    void SetUp() override {
        TokenTest::SetUp();
        card_ = insert();
        session_.emplace(tokenIn().createSession());
        auto operation = session_->beginAuth("PIN");
        operation.setPIN("1234");
        operation.finish();
        card_->clearLog();
    }

    std::shared_ptr<sim::VirtualCard> card_;
    // Optional because the session is created only in SetUp, and because a test can end it early
    // with reset().
    std::optional<TokenSession> session_;
};

// The public key of a holder certificate, borrowed from `certificate`.
EVP_PKEY* publicKeyOf(const openssl::X509Ptr& certificate) {
    return X509_get0_pubkey(certificate.get());
}

// The RSA public operation without padding: what the card's private operation must invert.
Bytes rawPublic(EVP_PKEY* key, ByteView signature) {
    // These checks are EXPECT because an ASSERT cannot be used in a function that returns a value.
    const openssl::EVPKeyContextPtr context(EVP_PKEY_CTX_new(key, nullptr));
    EXPECT_EQ(EVP_PKEY_verify_recover_init(context.get()), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_NO_PADDING), 1);
    // 512 bytes is only capacity. The call writes the real size into `length`, 256 for a 2048-bit
    // key, and the buffer is then cut to it. Without padding, leading zeros are kept.
    Bytes recovered(512);
    std::size_t length = recovered.size();
    EXPECT_EQ(
        EVP_PKEY_verify_recover(context.get(), recovered.data(), &length, signature.data(), signature.size()),
        1);
    recovered.resize(length);
    return recovered;
}

TEST_F(SignedInTest, ShortBlockReachesTheCardLeftPaddedToTheKeyLength) {
    Bytes block(32);
    // Fills the block with the distinct values A0 to BF, so a shifted or reordered copy would not
    // compare equal.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(0xA0 + i);
    const Bytes signature = session_->signData(block, signKey);

    const auto log = card_->log();
    const auto pso = std::ranges::find_if(log, [](const sim::LoggedAPDU& e) { return e.command[1] == 0x2A; });
    ASSERT_NE(pso, log.end());
    // The padded block has 256 bytes, but a one-byte length field holds at most 255. The first
    // byte therefore travels in P2 and the other 255 follow as data: 223 zeros and then the 32
    // bytes of the block.
    EXPECT_EQ(pso->command[3], 0x00) << "P2 carries the first byte of the padded block";
    ASSERT_EQ(pso->command[4], 0xFF);
    ASSERT_GE(pso->command.size(), 5u + 255u);
    EXPECT_TRUE(
        std::all_of(pso->command.begin() + 5, pso->command.begin() + 5 + 223, [](auto b) { return b == 0; }));
    EXPECT_TRUE(std::equal(block.begin(), block.end(), pso->command.begin() + 5 + 223));

    // 256 - 32 = 224 leading zeros. The temporary certificate that lends its key below lives until
    // the end of that expression.
    Bytes expected(224, 0x00);
    expected.resize(256);
    std::copy(block.begin(), block.end(), expected.begin() + 224);
    EXPECT_EQ(rawPublic(publicKeyOf(sharedPKI().certificate(sim::PKIRole::sign)), signature), expected);
}

TEST_F(SignedInTest, PKCS1SignaturesVerifyWithTheCertificatesKey) {
    const std::string message = "Lumid token";
    const SHA256Digest digest =
        sha256(ByteView(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()));
    // The DER header of a SHA-256 DigestInfo, 19 bytes long; its last byte, 0x20, announces the 32
    // digest bytes that follow.
    const Bytes digestInfoPrefix =
        bytesFromHex("30 31 30 0D 06 09 60 86 48 01 65 03 04 02 01 05 00 04 20");
    Bytes block(256, 0xFF);
    block[0] = 0x00;
    block[1] = 0x01;
    const std::size_t tail = digestInfoPrefix.size() + digest.size();
    // The tail is 19 + 32 = 51 bytes, so the zero separator lands at index 204 and the FF bytes
    // fill indexes 2 to 203.
    block[256 - tail - 1] = 0x00;
    std::copy(digestInfoPrefix.begin(), digestInfoPrefix.end(),
              block.end() - static_cast<std::ptrdiff_t>(tail));
    std::copy(digest.begin(), digest.end(), block.end() - static_cast<std::ptrdiff_t>(digest.size()));

    for (const auto& [key, role] :
         {std::pair{authKey, sim::PKIRole::auth}, std::pair{signKey, sim::PKIRole::sign}}) {
        const Bytes signature = session_->signData(block, key);
        // Held in a variable because the key that publicKeyOf returns is only borrowed from it.
        const auto certificate = sharedPKI().certificate(role);
        const openssl::MessageDigestContextPtr context(EVP_MD_CTX_new());
        ASSERT_EQ(
            EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, publicKeyOf(certificate)), 1);
        EXPECT_EQ(EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                                   reinterpret_cast<const unsigned char*>(message.data()), message.size()),
                  1)
            << toHex(key);
    }
}

// Encrypts with PKCS #1 padding in OpenSSL and expects the card to return the block with the
// padding still on: 00 02 in front and the 16 secret bytes at the end. Removing the padding is
// left to the caller.
TEST_F(SignedInTest, DecipheringReturnsTheRawBlock) {
    const Bytes secret = bytesFromHex("01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10");
    const auto certificate = sharedPKI().certificate(sim::PKIRole::auth);
    const openssl::EVPKeyContextPtr context(EVP_PKEY_CTX_new(publicKeyOf(certificate), nullptr));
    ASSERT_EQ(EVP_PKEY_encrypt_init(context.get()), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING), 1);
    Bytes cipher(256);
    std::size_t length = cipher.size();
    ASSERT_EQ(EVP_PKEY_encrypt(context.get(), cipher.data(), &length, secret.data(), secret.size()), 1);
    cipher.resize(length);

    const Bytes plain = session_->decryptData(cipher, authKey);
    ASSERT_EQ(plain.size(), 256u);
    EXPECT_EQ(plain[0], 0x00);
    EXPECT_EQ(plain[1], 0x02);
    EXPECT_TRUE(
        std::equal(secret.begin(), secret.end(), plain.end() - static_cast<std::ptrdiff_t>(secret.size())));
}

TEST_F(SignedInTest, BadRequestsFailBeforeAnyCardCommand) {
    // One byte more than the 256 of the key gives -8, while an ID that names no key, be it unknown
    // or a certificate's, gives -6. The empty log at the end relies on SetUp having cleared it.
    EXPECT_EQ(tokenErrorOf([&] { session_->signData(Bytes(257, 0x01), signKey); }).number(), -8);
    EXPECT_EQ(tokenErrorOf([&] { session_->decryptData(Bytes(257, 0x01), authKey); }).number(), -8);
    EXPECT_EQ(tokenErrorOf([&] { session_->signData(Bytes(32, 0x01), Bytes{0x60, 0x0C}); }).number(), -6);
    EXPECT_EQ(tokenErrorOf([&] { session_->signData(Bytes(32, 0x01), signCertificate); }).number(), -6);
    EXPECT_TRUE(card_->log().empty());
}

TEST_F(SignedInTest, VerifiedStateEndsWithTheSession) {
    EXPECT_EQ(session_->signData(Bytes(32, 0x01), signKey).size(), 256u);
    // Ends the signed-in session while the card stays in the reader. The next session must need
    // the PIN again, although the first one signed a moment ago.
    session_.reset();
    TokenSession next = tokenIn().createSession();
    EXPECT_EQ(tokenErrorOf([&] { next.signData(Bytes(32, 0x01), signKey); }).number(), -9);
}

TEST_F(TokenTest, SigningBeforeThePinIsAuthenticationNeeded) {
    insert();
    TokenSession session = tokenIn().createSession();
    for (const auto& key : {signKey, authKey}) {
        EXPECT_EQ(tokenErrorOf([&] { session.signData(Bytes(32, 0x01), key); }).number(), -9)
            << toHex(key);
    }
    // The block has exactly the key's length, so the refusal is due to the absent PIN and not to
    // the size.
    EXPECT_EQ(tokenErrorOf([&] { session.decryptData(Bytes(256, 0x01), authKey); }).number(), -9);
}

}  // namespace
}  // namespace lumid::token
