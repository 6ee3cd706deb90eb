// The module reads a card once per insertion, whether it becomes a token or not: the app's token poll
// and a browser's slot calls do not reach the card again until it changes.
#include <functional>
#include <ostream>
#include <string>

#include "InProcessModule.hpp"
#include "lumid/sim/CardProfile.hpp"

namespace lumid::pkcs11::test {
namespace {

struct InsertionCase {
    std::string name;
    std::function<TestCard()> card;
    bool becomesToken;
};

void PrintTo(const InsertionCase& insertionCase, std::ostream* out) {
    *out << insertionCase.name;
}

sim::CardProfile withoutCertificates() {
    sim::CardProfile profile;
    profile.auth.reset();
    profile.sign.reset();
    return profile;
}

class CardReadOncePerInsertion : public InProcessModule, public ::testing::WithParamInterface<InsertionCase> {
protected:
    // What the app's poll and a browser ask about the slot, with what each must answer.
    void pollSlot() {
        const bool token = GetParam().becomesToken;
        CK_ULONG count = 0;
        EXPECT_EQ(p11_->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
        EXPECT_EQ(count, token ? 1U : 0U);
        EXPECT_EQ(p11_->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
        EXPECT_EQ(count, 1U);
        CK_SLOT_INFO slotInfo{};
        EXPECT_EQ(p11_->C_GetSlotInfo(slot, &slotInfo), CKR_OK);
        EXPECT_EQ((slotInfo.flags & CKF_TOKEN_PRESENT) != 0, token);
        CK_TOKEN_INFO tokenInfo{};
        EXPECT_EQ(p11_->C_GetTokenInfo(slot, &tokenInfo), token ? CKR_OK : CKR_TOKEN_NOT_PRESENT);
        EXPECT_EQ(p11_->C_GetMechanismList(slot, nullptr, &count), token ? CKR_OK : CKR_TOKEN_NOT_PRESENT);
    }
};

TEST_P(CardReadOncePerInsertion, PollsAndSlotCallsDoNotReadTheCardAgain) {
    const InsertionCase& insertionCase = GetParam();
    reader_->insert(insertionCase.card());
    pollSlot();
    const auto commandsOfTheRead = reader_->commandCount();
    EXPECT_GT(commandsOfTheRead, 0U);
    for (int poll = 0; poll < 5; ++poll) pollSlot();
    EXPECT_EQ(reader_->commandCount(), commandsOfTheRead);
    EXPECT_EQ(logLines("token: tokenDriver createTokenFor pozvan"), 1U);
    EXPECT_EQ(logLines("token: createToken: ATR="), 1U);

    // The same card taken out and put back is a new insertion, read anew.
    reader_->remove();
    reader_->insert(insertionCase.card());
    pollSlot();
    EXPECT_GT(reader_->commandCount(), commandsOfTheRead);
    EXPECT_EQ(logLines("token: tokenDriver createTokenFor pozvan"), 2U);
}

// A card that did not become a token does not stand in the way of the next one.
TEST_P(CardReadOncePerInsertion, TheNextCardBecomesAToken) {
    reader_->insert(GetParam().card());
    pollSlot();
    reader_->insert(cardOf(virtualCard()));
    CK_ULONG count = 0;
    EXPECT_EQ(p11_->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
    EXPECT_EQ(count, 1U);
    CK_TOKEN_INFO tokenInfo{};
    EXPECT_EQ(p11_->C_GetTokenInfo(slot, &tokenInfo), CKR_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Cards, CardReadOncePerInsertion,
    ::testing::Values(InsertionCase{"IDCard", [] { return cardOf(virtualCard()); }, true},
                      InsertionCase{"WithoutCertificates",
                                    [] { return cardOf(virtualCard(withoutCertificates())); }, false},
                      InsertionCase{"ForeignCard",
                                    [] {
                                        return foreignCard(bytesFromHex(
                                            "3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 01 00 00 00 00 6A"));
                                    },
                                    false},
                      InsertionCase{"UnreadableCardOfAListedATR",
                                    [] { return foreignCard(sim::supportedATR(2)); }, false}),
    [](const auto& testCase) { return testCase.param.name; });

}  // namespace
}  // namespace lumid::pkcs11::test
