// C_Login's answers to what the card says, a login that ends because the card forgot the PIN, and
// signatures that fail because the card could not be reached.
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "InProcessModule.hpp"
#include "lumid/card/SmartCard.hpp"

namespace lumid::pkcs11::test {
namespace {

constexpr std::uint8_t insVerify = 0x20;
constexpr CK_FLAGS pinFlags = CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED;

struct LoginCase {
    std::string name;
    std::string pin;
    std::uint16_t verifyAnswer;  // the card's status word for VERIFY with a PIN
    CK_RV login;
    CK_FLAGS flags;  // of the PIN flags, those the token shows afterwards
    bool reachesCard;
};

void PrintTo(const LoginCase& loginCase, std::ostream* out) {
    *out << loginCase.name;
}

class LoginAnswers : public InProcessModule, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(LoginAnswers, FollowWhatTheCardSaid) {
    const LoginCase& loginCase = GetParam();
    int verifies = 0;
    reader_->insert(cardOf(virtualCard(), [&](ByteView command) -> std::optional<Bytes> {
        // VERIFY without data only asks for the tries left.
        if (command.size() <= 5 || command[1] != insVerify) return std::nullopt;
        ++verifies;
        return Bytes{static_cast<std::uint8_t>(loginCase.verifyAnswer >> 8),
                     static_cast<std::uint8_t>(loginCase.verifyAnswer)};
    }));
    const CK_SESSION_HANDLE session = openSession();
    EXPECT_EQ(login(session, loginCase.pin), loginCase.login);
    EXPECT_EQ(verifies, loginCase.reachesCard ? 1 : 0);
    CK_TOKEN_INFO info{};
    ASSERT_EQ(p11_->C_GetTokenInfo(slot, &info), CKR_OK);
    EXPECT_EQ(info.flags & pinFlags, loginCase.flags);
}

INSTANTIATE_TEST_SUITE_P(
    Verify, LoginAnswers,
    ::testing::Values(
        LoginCase{"Accepted", "1234", 0x9000, CKR_OK, 0, true},
        LoginCase{"WrongTwoTriesLeft", "1111", 0x63C2, CKR_PIN_INCORRECT, CKF_USER_PIN_COUNT_LOW, true},
        LoginCase{"WrongLastTryLeft", "1111", 0x63C1, CKR_PIN_INCORRECT,
                  CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY, true},
        // A card that refuses the PIN without saying how many tries are left.
        LoginCase{"WrongWithoutCount", "1111", 0x6300, CKR_PIN_INCORRECT, 0, true},
        LoginCase{"WrongWithOtherWarning", "1111", 0x6381, CKR_PIN_INCORRECT, 0, true},
        LoginCase{"BlockedByTheLastTry", "1111", 0x63C0, CKR_PIN_LOCKED, CKF_USER_PIN_LOCKED, true},
        LoginCase{"Blocked", "1234", 0x6983, CKR_PIN_LOCKED, CKF_USER_PIN_LOCKED, true},
        LoginCase{"OtherRefusal", "1234", 0x6A88, CKR_DEVICE_ERROR, 0, true},
        LoginCase{"TooShort", "123", 0x9000, CKR_PIN_LEN_RANGE, 0, false},
        LoginCase{"TooLong", "123456789", 0x9000, CKR_PIN_LEN_RANGE, 0, false},
        LoginCase{"NotDigits", "12a4", 0x9000, CKR_PIN_INVALID, 0, false}),
    [](const auto& testCase) { return testCase.param.name; });

// The card forgets a verified PIN when another program's channel that verified it is released (a PIN
// change, the self test, another client's logout). A browser then sees its signature refused, asks
// for the PIN again and signs.
class LoggedIn : public InProcessModule {
protected:
    void SetUp() override {
        InProcessModule::SetUp();
        if (HasFatalFailure()) return;
        reader_->insert(cardOf(card_, [this](ByteView) -> std::optional<Bytes> {
            if (unreachable_)
                throw card::TransmissionError("test: the card cannot be reached", *unreachable_);
            return std::nullopt;
        }));
        session_ = openSession();
        ASSERT_EQ(login(session_, "1234"), CKR_OK);
        CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
        CK_ATTRIBUTE wanted{CKA_CLASS, &keyClass, sizeof keyClass};
        CK_ULONG count = 0;
        ASSERT_EQ(p11_->C_FindObjectsInit(session_, &wanted, 1), CKR_OK);
        ASSERT_EQ(p11_->C_FindObjects(session_, &authKey_, 1, &count), CKR_OK);
        ASSERT_EQ(p11_->C_FindObjectsFinal(session_), CKR_OK);
        ASSERT_EQ(count, 1U);
    }

    // The session's SHA256-RSA-PKCS signature of `message` with the Auth key.
    CK_RV sign(const std::string& message, Bytes& signature) {
        CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
        CK_RV rv = p11_->C_SignInit(session_, &mechanism, authKey_);
        if (rv != CKR_OK) return rv;
        Bytes data(message.begin(), message.end());
        signature.assign(256, 0);
        CK_ULONG length = signature.size();
        rv = p11_->C_Sign(session_, data.data(), data.size(), signature.data(), &length);
        signature.resize(rv == CKR_OK ? length : 0);
        return rv;
    }

    CK_STATE sessionState() {
        CK_SESSION_INFO info{};
        EXPECT_EQ(p11_->C_GetSessionInfo(session_, &info), CKR_OK);
        return info.state;
    }

    static bool verifies(const std::string& message, const Bytes& signature) {
        return verifiesWithAuthKey(Bytes(message.begin(), message.end()), signature);
    }

    std::shared_ptr<sim::VirtualCard> card_ = virtualCard();
    // While set, every command fails so; the reader still shows the card.
    std::optional<card::TransmissionFailure> unreachable_;
    CK_SESSION_HANDLE session_ = CK_INVALID_HANDLE;
    CK_OBJECT_HANDLE authKey_ = CK_INVALID_HANDLE;
};

TEST_F(LoggedIn, TheRefusedSignatureEndsTheLoginAndTheNextLoginSigns) {
    Bytes signature;
    ASSERT_EQ(sign("prvi", signature), CKR_OK);
    EXPECT_TRUE(verifies("prvi", signature));

    card_->reset();
    EXPECT_EQ(sign("drugi", signature), CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(sessionState(), static_cast<CK_STATE>(CKS_RO_PUBLIC_SESSION));
    CK_MECHANISM deciphering{CKM_RSA_PKCS, nullptr, 0};
    EXPECT_EQ(p11_->C_DecryptInit(session_, &deciphering, authKey_), CKR_USER_NOT_LOGGED_IN);

    ASSERT_EQ(login(session_, "1234"), CKR_OK);
    EXPECT_EQ(sessionState(), static_cast<CK_STATE>(CKS_RO_USER_FUNCTIONS));
    ASSERT_EQ(sign("treći", signature), CKR_OK);
    EXPECT_TRUE(verifies("treći", signature));
}

// Deciphering meets the same refusal.
TEST_F(LoggedIn, TheRefusedDecipheringEndsTheLogin) {
    card_->reset();
    CK_MECHANISM mechanism{CKM_RSA_X_509, nullptr, 0};
    ASSERT_EQ(p11_->C_DecryptInit(session_, &mechanism, authKey_), CKR_OK);
    Bytes block(256, 0x01);
    block[0] = 0x00;
    Bytes plain(256);
    CK_ULONG length = plain.size();
    EXPECT_EQ(p11_->C_Decrypt(session_, block.data(), block.size(), plain.data(), &length),
              CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(sessionState(), static_cast<CK_STATE>(CKS_RO_PUBLIC_SESSION));
    EXPECT_EQ(login(session_, "1234"), CKR_OK);
}

// The card out of reach while the reader service has not yet told the slot: a card, reader or service
// that is gone ends the token for the session at once; any other failure leaves the token, and the
// next signature works.
struct UnreachableCase {
    std::string name;
    card::TransmissionFailure failure;
    CK_RV sign;
    CK_RV signAfterwards;
};

void PrintTo(const UnreachableCase& unreachable, std::ostream* out) {
    *out << unreachable.name;
}

class UnreachableCard : public LoggedIn, public ::testing::WithParamInterface<UnreachableCase> {};

TEST_P(UnreachableCard, EndsTheTokenOnlyWhenTheCardIsGone) {
    Bytes signature;
    unreachable_ = GetParam().failure;
    EXPECT_EQ(sign("prvi", signature), GetParam().sign);
    unreachable_.reset();
    EXPECT_EQ(sign("drugi", signature), GetParam().signAfterwards);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, UnreachableCard,
    ::testing::Values(UnreachableCase{"CardRemoved", card::TransmissionFailure::cardRemoved,
                                      CKR_DEVICE_REMOVED, CKR_DEVICE_REMOVED},
                      UnreachableCase{"ReaderGone", card::TransmissionFailure::readerGone, CKR_DEVICE_REMOVED,
                                      CKR_DEVICE_REMOVED},
                      UnreachableCase{"ServiceGone", card::TransmissionFailure::serviceGone,
                                      CKR_DEVICE_REMOVED, CKR_DEVICE_REMOVED},
                      UnreachableCase{"OtherFailure", card::TransmissionFailure::other, CKR_DEVICE_ERROR,
                                      CKR_OK}),
    [](const auto& testCase) { return testCase.param.name; });

}  // namespace
}  // namespace lumid::pkcs11::test
