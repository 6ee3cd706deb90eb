// Read-write sessions: programs such as OpenSSH open them to use the card, so the token accepts them,
// while nothing on it can be created, changed or destroyed. Each refusal below names why it is the
// answer PKCS#11 v2.40 gives for it, and leaves the token's objects as they were.
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "InProcessModule.hpp"

namespace lumid::pkcs11::test {
namespace {

// The logged-in fixture's read-only session, and a read-write session on the same token.
class Writes : public LoggedInModule {
public:
    // The base fixture comes first, since it supplies `slot`, the login and the read-only
    // `session`. A failed ASSERT there returns only from the base function, so HasFatalFailure has
    // to be asked before going on, or the open below would run on a half-built fixture.
    void SetUp() override {
        LoggedInModule::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(
            p11_->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &readWrite),
            CKR_OK);
    }

    // Every visible object's handle and label, in the module's order.
    std::vector<std::pair<CK_OBJECT_HANDLE, std::string>> objectsWithLabels() {
        // Room for sixteen handles; `count` tells how many were filled, and only those are read
        // below.
        std::vector<CK_OBJECT_HANDLE> handles(16);
        CK_ULONG count = 0;
        // A null template with no attributes matches every object the session can see. The search
        // must be finished, because a session holds one active search at a time and Refusals lists
        // the objects twice. EXPECT is used since ASSERT cannot stand in a function that returns a
        // value.
        EXPECT_EQ(p11_->C_FindObjectsInit(session, nullptr, 0), CKR_OK);
        EXPECT_EQ(p11_->C_FindObjects(session, handles.data(), handles.size(), &count), CKR_OK);
        EXPECT_EQ(p11_->C_FindObjectsFinal(session), CKR_OK);
        std::vector<std::pair<CK_OBJECT_HANDLE, std::string>> found;
        for (CK_ULONG index = 0; index < count; ++index) {
            // ulValueLen goes in as the buffer's size, 64, and comes back as the label's real
            // length. Resizing to it drops the unused zero bytes, which would otherwise be part of
            // the compared string.
            std::string label(64, '\0');
            CK_ATTRIBUTE attribute{CKA_LABEL, label.data(), label.size()};
            EXPECT_EQ(p11_->C_GetAttributeValue(session, handles[index], &attribute, 1), CKR_OK);
            label.resize(attribute.ulValueLen);
            found.emplace_back(handles[index], label);
        }
        return found;
    }

    CK_SESSION_HANDLE readWrite = CK_INVALID_HANDLE;
    // Where a call would put the handle of what it made.
    CK_OBJECT_HANDLE made = CK_INVALID_HANDLE;
    // Used only by key pair generation, the one call here that gives back two handles.
    CK_OBJECT_HANDLE madePrivate = CK_INVALID_HANDLE;
    // Templates and parameters the calls pass.
    std::string newLabel = "Novi naziv";
    // Points into `newLabel`, so it must stay declared after it: members are initialised in the
    // order of their declaration.
    CK_ATTRIBUTE labelTemplate{CKA_LABEL, newLabel.data(), newLabel.size()};
    CK_OBJECT_CLASS dataClass = CKO_DATA;
    CK_BBOOL onToken = CK_TRUE;
    // Asks for a data object stored on the token, which is a kind of object that needs a
    // read-write session. Both entries point at the members above.
    CK_ATTRIBUTE dataTemplate[2] = {{CKA_CLASS, &dataClass, sizeof dataClass},
                                    {CKA_TOKEN, &onToken, sizeof onToken}};
    CK_MECHANISM pairGeneration{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_MECHANISM keyGeneration{CKM_AES_KEY_GEN, nullptr, 0};
    CK_MECHANISM unwrapping{CKM_RSA_PKCS, nullptr, 0};
    CK_MECHANISM derivation{CKM_SHA256_KEY_DERIVATION, nullptr, 0};
    // Filler, not the result of wrapping a key: the case that passes it expects the function
    // itself to be refused.
    Bytes wrapped = Bytes(256, 0x01);
};

// One refused call and its expected code. The call receives the fixture as an argument because the
// cases are built when the suites are registered, before any session or object handle exists; the
// handles are read only when the test runs.
struct WriteCase {
    std::string name;
    std::function<CK_RV(Writes&)> call;
    CK_RV rv;
    std::string why;
};

// GoogleTest finds this by its name and argument type, and shows the case's name in place of the
// struct's raw bytes.
void PrintTo(const WriteCase& writeCase, std::ostream* out) {
    *out << writeCase.name;
}

class Refusals : public Writes, public ::testing::WithParamInterface<WriteCase> {};

// Lists the objects, makes the case's call, then lists them again. Both listings go through the
// read-only session, whichever session the call used.
TEST_P(Refusals, AnswerTheirCodeAndChangeNothing) {
    const auto before = objectsWithLabels();
    // Stops here unless the six expected objects are listed: two empty lists would compare equal
    // and prove nothing.
    ASSERT_EQ(before.size(), 6U);
    EXPECT_EQ(GetParam().call(*this), GetParam().rv) << GetParam().why;
    // A refused call must not write a handle either, so both outputs still hold the value they
    // were initialised with.
    EXPECT_EQ(made, CK_INVALID_HANDLE);
    EXPECT_EQ(madePrivate, CK_INVALID_HANDLE);
    // Compares handles, labels and order together, so an added, missing or renamed object fails
    // the test.
    EXPECT_EQ(objectsWithLabels(), before);
}

constexpr char notModifiable[] = "the object's CKA_MODIFIABLE is false: the card's objects cannot be changed";
constexpr char notDestroyable[] = "the object's CKA_DESTROYABLE is false: the card's objects stay";
// This is why both copy cases expect CKR_ACTION_PROHIBITED, even the one in the read-only session,
// where setting and destroying answer CKR_SESSION_READ_ONLY.
constexpr char notCopyable[] =
    "the object's CKA_COPYABLE is false, whatever the session: a copy could be a session object";
constexpr char tokenObjectReadOnly[] = "a read-only session changes no token object, and all of them are";
constexpr char noObjectsMade[] =
    "the module makes no objects: the card holds only what was put on it when it was issued, and the "
    "library has no function that makes one";
constexpr char noKeysMade[] =
    "the card's keys are made when it is issued; the library generates, unwraps and derives no keys";

// The last argument makes each case's name the end of its test name, so names must be unique
// within a suite and keep to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    ExistingObjects, Refusals,
    ::testing::Values(
        WriteCase{"SetLabelInReadWriteSession",
                  [](Writes& w) {
                      return w.p11()->C_SetAttributeValue(w.readWrite, w.authCertificate, &w.labelTemplate,
                                                          1);
                  },
                  CKR_ACTION_PROHIBITED, notModifiable},
        WriteCase{"SetPrivateKeyLabelInReadWriteSession",
                  [](Writes& w) {
                      return w.p11()->C_SetAttributeValue(w.readWrite, w.authKey, &w.labelTemplate, 1);
                  },
                  CKR_ACTION_PROHIBITED, notModifiable},
        WriteCase{"SetLabelInReadOnlySession",
                  [](Writes& w) {
                      // Same object and template as the first case, with only the session changed.
                      // The expected code changes with it, so the session's kind is judged before
                      // the object's CKA_MODIFIABLE.
                      return w.p11()->C_SetAttributeValue(w.session, w.authCertificate, &w.labelTemplate, 1);
                  },
                  CKR_SESSION_READ_ONLY, tokenObjectReadOnly},
        WriteCase{"DestroyCertificateInReadWriteSession",
                  [](Writes& w) { return w.p11()->C_DestroyObject(w.readWrite, w.authCertificate); },
                  CKR_ACTION_PROHIBITED, notDestroyable},
        WriteCase{"DestroyPrivateKeyInReadWriteSession",
                  [](Writes& w) { return w.p11()->C_DestroyObject(w.readWrite, w.signKey); },
                  CKR_ACTION_PROHIBITED, notDestroyable},
        WriteCase{"DestroyInReadOnlySession",
                  [](Writes& w) { return w.p11()->C_DestroyObject(w.session, w.authCertificate); },
                  CKR_SESSION_READ_ONLY, tokenObjectReadOnly},
        WriteCase{"CopyCertificateInReadWriteSession",
                  [](Writes& w) {
                      return w.p11()->C_CopyObject(w.readWrite, w.authCertificate, &w.labelTemplate, 1,
                                                   &w.made);
                  },
                  CKR_ACTION_PROHIBITED, notCopyable},
        WriteCase{"CopyPrivateKeyInReadOnlySession",
                  [](Writes& w) { return w.p11()->C_CopyObject(w.session, w.authKey, nullptr, 0, &w.made); },
                  CKR_ACTION_PROHIBITED, notCopyable}),
    [](const auto& testCase) { return testCase.param.name; });

// These calls use the read-write session of a logged-in user, so neither a read-only session nor a
// missing login can explain the refusal.
INSTANTIATE_TEST_SUITE_P(
    NewObjects, Refusals,
    ::testing::Values(
        WriteCase{"CreateObject",
                  [](Writes& w) { return w.p11()->C_CreateObject(w.readWrite, w.dataTemplate, 2, &w.made); },
                  CKR_FUNCTION_NOT_SUPPORTED, noObjectsMade},
        WriteCase{"GenerateKeyPair",
                  [](Writes& w) {
                      // Both attribute counts are 0, so `dataTemplate` serves only as a non-null
                      // pointer and its entries are not part of the request.
                      return w.p11()->C_GenerateKeyPair(w.readWrite, &w.pairGeneration, w.dataTemplate, 0,
                                                        w.dataTemplate, 0, &w.made, &w.madePrivate);
                  },
                  CKR_FUNCTION_NOT_SUPPORTED, noKeysMade},
        WriteCase{"GenerateKey",
                  [](Writes& w) {
                      return w.p11()->C_GenerateKey(w.readWrite, &w.keyGeneration, nullptr, 0, &w.made);
                  },
                  CKR_FUNCTION_NOT_SUPPORTED, noKeysMade},
        WriteCase{"UnwrapKey",
                  [](Writes& w) {
                      return w.p11()->C_UnwrapKey(w.readWrite, &w.unwrapping, w.authKey, w.wrapped.data(),
                                                  w.wrapped.size(), nullptr, 0, &w.made);
                  },
                  CKR_FUNCTION_NOT_SUPPORTED, noKeysMade},
        WriteCase{"DeriveKey",
                  [](Writes& w) {
                      return w.p11()->C_DeriveKey(w.readWrite, &w.derivation, w.authKey, nullptr, 0, &w.made);
                  },
                  CKR_FUNCTION_NOT_SUPPORTED, noKeysMade}),
    [](const auto& testCase) { return testCase.param.name; });

INSTANTIATE_TEST_SUITE_P(
    TokenAndPIN, Refusals,
    ::testing::Values(WriteCase{"InitToken",
                                [](Writes& w) {
                                    // An array of characters has no terminating zero, so `sizeof
                                    // pin` is 4; a string literal would make it 5. C_InitToken
                                    // takes no length for the label, which is why that array has
                                    // the full 32 bytes.
                                    CK_UTF8CHAR pin[] = {'1', '2', '3', '4'};
                                    CK_UTF8CHAR label[32] = {};
                                    // Sessions are open at this point, for which the standard has
                                    // its own code, CKR_SESSION_EXISTS. The expected answer shows
                                    // that lack of support comes first.
                                    return w.p11()->C_InitToken(0, pin, sizeof pin, label);
                                },
                                CKR_FUNCTION_NOT_SUPPORTED,
                                "the card is personalised once, when it is issued"},
                      WriteCase{"InitPIN",
                                [](Writes& w) {
                                    CK_UTF8CHAR pin[] = {'5', '6', '7', '8'};
                                    // The standard allows this call only to a logged-in security
                                    // officer. Here the normal user is logged in, and the expected
                                    // code is still the one for an unsupported function.
                                    return w.p11()->C_InitPIN(w.readWrite, pin, sizeof pin);
                                },
                                CKR_FUNCTION_NOT_SUPPORTED,
                                "a blocked PIN is reset by the issuer; the card has no security officer"},
                      WriteCase{"SecurityOfficerLogin",
                                [](Writes& w) {
                                    CK_UTF8CHAR pin[] = {'1', '2', '3', '4'};
                                    // The normal user is already logged in, so the user type has
                                    // to be judged before the login state to give this code.
                                    return w.p11()->C_Login(w.readWrite, CKU_SO, pin, sizeof pin);
                                },
                                CKR_USER_TYPE_INVALID, "the card has only the holder's PIN"}),
    [](const auto& testCase) { return testCase.param.name; });

// The token says it can be written to as a whole (so programs open read-write sessions), while each
// object says it cannot be changed, copied or destroyed.
TEST_F(Writes, ObjectsSayTheyCannotBeChangedCopiedOrDestroyed) {
    // Handles found through the read-only session are used below in the read-write one, as an
    // object's handle is the same in both.
    for (const auto& [handle, label] : objectsWithLabels()) {
        for (const CK_ATTRIBUTE_TYPE policy : {CKA_MODIFIABLE, CKA_COPYABLE, CKA_DESTROYABLE}) {
            // Starts as the opposite of the expected value, so a call that reports success without
            // writing the attribute still fails the check.
            CK_BBOOL value = CK_TRUE;
            CK_ATTRIBUTE attribute{policy, &value, sizeof value};
            EXPECT_EQ(p11_->C_GetAttributeValue(readWrite, handle, &attribute, 1), CKR_OK) << label;
            EXPECT_EQ(value, CK_FALSE) << label << " attribute " << policy;
        }
    }
}

// Built on the plain module fixture, not the logged-in one, because the test below checks the
// public states before login and counts exact numbers of sessions.
class ReadWriteSessions : public InProcessModule {
protected:
    CK_SESSION_INFO sessionInfo(CK_SESSION_HANDLE session) {
        CK_SESSION_INFO info{};
        EXPECT_EQ(p11_->C_GetSessionInfo(session, &info), CKR_OK);
        return info;
    }
    CK_TOKEN_INFO tokenInfo() {
        CK_TOKEN_INFO info{};
        EXPECT_EQ(p11_->C_GetTokenInfo(slot, &info), CKR_OK);
        return info;
    }
};

TEST_F(ReadWriteSessions, OpenAndReportTheirKindAndTheLogin) {
    // The card goes in before anything else, since token information and sessions both need a
    // token in the slot.
    reader_->insert(cardOf(virtualCard()));
    EXPECT_EQ(tokenInfo().flags & CKF_WRITE_PROTECTED, 0U);
    const CK_SESSION_HANDLE readOnly = openSession();
    CK_SESSION_HANDLE readWrite = CK_INVALID_HANDLE;
    ASSERT_EQ(p11_->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &readWrite),
              CKR_OK);

    EXPECT_EQ(sessionInfo(readWrite).flags, CKF_SERIAL_SESSION | CKF_RW_SESSION);
    EXPECT_EQ(sessionInfo(readWrite).state, static_cast<CK_STATE>(CKS_RW_PUBLIC_SESSION));
    EXPECT_EQ(sessionInfo(readOnly).flags, static_cast<CK_FLAGS>(CKF_SERIAL_SESSION));
    EXPECT_EQ(sessionInfo(readOnly).state, static_cast<CK_STATE>(CKS_RO_PUBLIC_SESSION));
    // The total covers both kinds: one read-only and one read-write session make 2, of which 1 is
    // read-write.
    EXPECT_EQ(tokenInfo().ulSessionCount, 2U);
    EXPECT_EQ(tokenInfo().ulRwSessionCount, 1U);

    // The login is the token's: every session of the application shows it.
    ASSERT_EQ(login(readWrite, "1234"), CKR_OK);
    EXPECT_EQ(sessionInfo(readWrite).state, static_cast<CK_STATE>(CKS_RW_USER_FUNCTIONS));
    // The login was made through the other session, yet this one moves from public to user state
    // while staying read-only.
    EXPECT_EQ(sessionInfo(readOnly).state, static_cast<CK_STATE>(CKS_RO_USER_FUNCTIONS));
    // Private keys become visible with the login, and the search finds both of them.
    EXPECT_EQ(findObjects(readWrite, CKO_PRIVATE_KEY).size(), 2U);

    // Closing the read-only session takes the total from 2 to 1 and leaves the read-write count at
    // 1. The login survives, because it ends only with a logout or with the application's last
    // session on the token.
    ASSERT_EQ(p11_->C_CloseSession(readOnly), CKR_OK);
    EXPECT_EQ(tokenInfo().ulSessionCount, 1U);
    EXPECT_EQ(tokenInfo().ulRwSessionCount, 1U);
    EXPECT_EQ(sessionInfo(readWrite).state, static_cast<CK_STATE>(CKS_RW_USER_FUNCTIONS));
    ASSERT_EQ(p11_->C_Logout(readWrite), CKR_OK);
    // Logging out changes only the user part of the state: the session stays open and read-write.
    EXPECT_EQ(sessionInfo(readWrite).state, static_cast<CK_STATE>(CKS_RW_PUBLIC_SESSION));
}

}  // namespace
}  // namespace lumid::pkcs11::test
