// Object and session handles: an object handle holds for the token it came from, in any of its
// sessions, and for nothing else; a session handle names one open session.
#include <algorithm>
#include <set>
#include <vector>

#include "InProcessModule.hpp"

namespace lumid::pkcs11::test {
namespace {

// Adds probes that hand back the raw return code, because the tests tell cases apart by the error:
// a stale object gives CKR_OBJECT_HANDLE_INVALID through readClass, a stale key
// CKR_KEY_HANDLE_INVALID through signInit.
class Handles : public InProcessModule {
protected:
    CK_RV readClass(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object) {
        CK_OBJECT_CLASS objectClass = 0;
        CK_ATTRIBUTE attribute{CKA_CLASS, &objectClass, sizeof objectClass};
        return p11_->C_GetAttributeValue(session, object, &attribute, 1);
    }

    // A call that succeeds leaves a signing operation active in the session, so each test makes
    // its successful call the last one on that session. A refused call leaves nothing behind.
    CK_RV signInit(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key) {
        CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
        return p11_->C_SignInit(session, &mechanism, key);
    }

    CK_SESSION_HANDLE openSessionOn(CK_SLOT_ID slotID) {
        CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
        EXPECT_EQ(p11_->C_OpenSession(slotID, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);
        return session;
    }
};

TEST_F(Handles, ObjectHandlesHoldInEverySessionOfTheToken) {
    reader_->insert(cardOf(virtualCard()));
    const CK_SESSION_HANDLE first = openSession();
    const auto certificates = findObjects(first, CKO_CERTIFICATE);
    ASSERT_FALSE(certificates.empty());
    const CK_SESSION_HANDLE second = openSession();
    // Compares the whole vectors, so the second session must list the same handles in the same
    // order.
    EXPECT_EQ(findObjects(second, CKO_CERTIFICATE), certificates);
    // Closing the session that found the handles shows that they do not depend on it.
    ASSERT_EQ(p11_->C_CloseSession(first), CKR_OK);
    for (const CK_OBJECT_HANDLE certificate : certificates) EXPECT_EQ(readClass(second, certificate), CKR_OK);
    ASSERT_EQ(login(second, "1234"), CKR_OK);
    const auto keys = findObjects(second, CKO_PRIVATE_KEY);
    ASSERT_FALSE(keys.empty());
    // The login made on `second` counts for the token, so a session opened afterwards may use the
    // key without its own C_Login.
    EXPECT_EQ(signInit(openSession(), keys[0]), CKR_OK);
}

// The same card put back is a new token: handles of the old one name nothing in it.
TEST_F(Handles, ObjectHandlesOfAnEarlierInsertionAreRefused) {
    reader_->insert(cardOf(virtualCard()));
    const CK_SESSION_HANDLE before = openSession();
    ASSERT_EQ(login(before, "1234"), CKR_OK);
    const auto oldCertificates = findObjects(before, CKO_CERTIFICATE);
    const auto oldKeys = findObjects(before, CKO_PRIVATE_KEY);
    ASSERT_FALSE(oldCertificates.empty());
    ASSERT_FALSE(oldKeys.empty());

    reader_->remove();
    reader_->insert(cardOf(virtualCard()));
    // The session's lost token is reported ahead of the object handle, even though a card is in
    // the reader again.
    EXPECT_EQ(readClass(before, oldCertificates[0]), CKR_DEVICE_REMOVED);

    const CK_SESSION_HANDLE after = openSession();
    ASSERT_EQ(login(after, "1234"), CKR_OK);
    // If numbering started over with each insertion, an old handle could match a new object and
    // read as CKR_OK.
    for (const CK_OBJECT_HANDLE certificate : oldCertificates) {
        EXPECT_EQ(readClass(after, certificate), CKR_OBJECT_HANDLE_INVALID);
    }
    EXPECT_EQ(signInit(after, oldKeys[0]), CKR_KEY_HANDLE_INVALID);
    const auto newKeys = findObjects(after, CKO_PRIVATE_KEY);
    ASSERT_FALSE(newKeys.empty());
    EXPECT_EQ(signInit(after, newKeys[0]), CKR_OK);
}

class TwoReaders : public Handles {
protected:
    // Runs before SetUp, which copies `readers_` for the slot manager. `reader_` is already first
    // in the list, so this one becomes the second slot, opened below as slot 1.
    TwoReaders() { readers_.push_back(second_); }

    std::shared_ptr<TestReader> second_ = std::make_shared<TestReader>("Second Reader");
};

// Two cards, one per reader: a handle of one slot's token is refused in a session of the other.
TEST_F(TwoReaders, AHandleOfOneSlotIsRefusedInTheOther) {
    reader_->insert(cardOf(virtualCard()));
    second_->insert(cardOf(virtualCard()));
    CK_ULONG count = 0;
    ASSERT_EQ(p11_->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
    ASSERT_EQ(count, 2U);
    const CK_SESSION_HANDLE first = openSessionOn(0);
    const CK_SESSION_HANDLE second = openSessionOn(1);
    // Each token has its own login, and without both the private keys of one slot would not be
    // found.
    ASSERT_EQ(login(first, "1234"), CKR_OK);
    ASSERT_EQ(login(second, "1234"), CKR_OK);
    const auto firstKeys = findObjects(first, CKO_PRIVATE_KEY);
    const auto secondKeys = findObjects(second, CKO_PRIVATE_KEY);
    const auto firstCertificates = findObjects(first, CKO_CERTIFICATE);
    ASSERT_FALSE(firstKeys.empty());
    ASSERT_FALSE(secondKeys.empty());
    ASSERT_FALSE(firstCertificates.empty());

    EXPECT_EQ(readClass(second, firstCertificates[0]), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(signInit(second, firstKeys[0]), CKR_KEY_HANDLE_INVALID);
    EXPECT_EQ(signInit(first, secondKeys[0]), CKR_KEY_HANDLE_INVALID);
    EXPECT_EQ(signInit(second, secondKeys[0]), CKR_OK);
}

TEST_F(Handles, SessionHandlesAreNotReusedWhileOpen) {
    reader_->insert(cardOf(virtualCard()));
    std::vector<CK_SESSION_HANDLE> open;
    std::vector<CK_SESSION_HANDLE> closed;
    // Leaves 2, 3 and 3 sessions open after the rounds: 4 opened and 2 closed, then 6 less 3, then
    // 7 less 4. In all 12 are opened and 9 closed.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 4; ++i) open.push_back(openSession());
        // Close every other one, oldest first.
        for (std::size_t i = 0; i < open.size(); i += 2) {
            ASSERT_EQ(p11_->C_CloseSession(open[i]), CKR_OK);
            closed.push_back(open[i]);
        }
        // Erasing waits until the closing loop is done, since that loop picks by position. A
        // closed value handed out again would also be erased here as a newer session, and the
        // session count below would no longer match.
        std::erase_if(open, [&](CK_SESSION_HANDLE handle) {
            return std::find(closed.begin(), closed.end(), handle) != closed.end();
        });
    }
    EXPECT_EQ(std::set<CK_SESSION_HANDLE>(open.begin(), open.end()).size(), open.size());
    EXPECT_EQ(std::count(open.begin(), open.end(), CK_INVALID_HANDLE), 0);
    CK_TOKEN_INFO info{};
    ASSERT_EQ(p11_->C_GetTokenInfo(slot, &info), CKR_OK);
    EXPECT_EQ(info.ulSessionCount, open.size());
    // A closed handle names no session, not even a newer one.
    CK_SESSION_INFO sessionInfo{};
    for (const CK_SESSION_HANDLE handle : closed) {
        EXPECT_EQ(p11_->C_GetSessionInfo(handle, &sessionInfo), CKR_SESSION_HANDLE_INVALID) << handle;
    }
    for (const CK_SESSION_HANDLE handle : open)
        EXPECT_EQ(p11_->C_GetSessionInfo(handle, &sessionInfo), CKR_OK);
}

}  // namespace
}  // namespace lumid::pkcs11::test
