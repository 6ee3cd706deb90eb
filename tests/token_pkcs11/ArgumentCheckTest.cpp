// What each entry point refuses before it does anything: null pointers, handles that name nothing or
// the wrong thing, the wrong user, operations that were never started, and calls before
// C_Initialize or a second one.
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "InProcessModule.hpp"

namespace lumid::pkcs11::test {
namespace {

// A logged-in session on the card's token, with the calls the cases share.
class Calls : public LoggedInModule {
public:
    // Undoes the fixture's login. Cases use it to reach the logged-out state, and "LogoutTwice"
    // also uses its return value as the answer under test.
    CK_RV logout() { return p11_->C_Logout(session); }
    // Returns the module's answer unchanged, so a case can expect success or a particular refusal.
    // This mechanism hashes the data itself, which lets the cases also use C_SignUpdate and
    // C_SignFinal. The mechanism structure is a local and is gone once the call returns.
    CK_RV signInit(CK_OBJECT_HANDLE key) {
        CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
        return p11_->C_SignInit(session, &mechanism, key);
    }
    // Like signInit, passes refusals through: "DecryptWithTheSignKey" expects one from here.
    CK_RV decryptInit(CK_OBJECT_HANDLE key) {
        CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
        return p11_->C_DecryptInit(session, &mechanism, key);
    }
    // Needs no key, so it takes no handle; a digest operation depends only on the session.
    CK_RV digestInit() {
        CK_MECHANISM mechanism{CKM_SHA256, nullptr, 0};
        return p11_->C_DigestInit(session, &mechanism);
    }

    // Buffers the calls may write to.
    Bytes data = Bytes(256, 0x01);
    // `length` starts as the size of `out` and is passed as an in-out argument, so the module may
    // overwrite it. The members are public because the cases' lambdas are not members of the
    // fixture.
    Bytes out = Bytes(256);
    CK_ULONG length = 256;
    CK_ULONG count = 0;
    // Also receives the session handle in the C_OpenSession cases, which works because both handle
    // types are the same unsigned integer type in PKCS #11.
    CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
};

// One refused call. `name` becomes part of the test's name, so it must be unique within its suite
// and made of letters and digits. `call` does any preparation and returns the answer of its last
// call, which must equal `rv`.
struct CallCase {
    std::string name;
    std::function<CK_RV(Calls&)> call;
    CK_RV rv;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CallCase. It makes a failure report show the case's name in place of the raw bytes of the
// structure.
void PrintTo(const CallCase& callCase, std::ostream* out) {
    *out << callCase.name;
}

// GoogleTest builds a new fixture object for each case, so the buffers, `length` and `handle`
// start from their initial values each time.
class ArgumentChecks : public Calls, public ::testing::WithParamInterface<CallCase> {};

// The one test body for all suites below; a new case needs only a table entry. Preparation steps
// that fail inside a lambda are reported by their own EXPECT.
TEST_P(ArgumentChecks, RefuseTheCall) {
    EXPECT_EQ(GetParam().call(*this), GetParam().rv);
}

// Must differ from the slot in use, which the other cases address as 0.
constexpr CK_SLOT_ID noSlot = 7;
// Must not equal a handle the module has given out, or the cases built on it would reach a live
// session. noObject follows the same rule for objects.
constexpr CK_SESSION_HANDLE noSession = 0x7777;
constexpr CK_OBJECT_HANDLE noObject = 0x7777;

// Null pointers where the call must read or write.
INSTANTIATE_TEST_SUITE_P(
    NullPointers, ArgumentChecks,
    ::testing::Values(
        CallCase{"GetInfo", [](Calls& c) { return c.p11()->C_GetInfo(nullptr); }, CKR_ARGUMENTS_BAD},
        CallCase{"GetFunctionList", [](Calls&) { return C_GetFunctionList(nullptr); }, CKR_ARGUMENTS_BAD},
        CallCase{"GetSlotListCount",
                 [](Calls& c) { return c.p11()->C_GetSlotList(CK_TRUE, nullptr, nullptr); },
                 CKR_ARGUMENTS_BAD},
        CallCase{"GetSlotInfo", [](Calls& c) { return c.p11()->C_GetSlotInfo(0, nullptr); },
                 CKR_ARGUMENTS_BAD},
        CallCase{"GetTokenInfo", [](Calls& c) { return c.p11()->C_GetTokenInfo(0, nullptr); },
                 CKR_ARGUMENTS_BAD},
        CallCase{"GetMechanismListCount",
                 [](Calls& c) { return c.p11()->C_GetMechanismList(0, nullptr, nullptr); },
                 CKR_ARGUMENTS_BAD},
        CallCase{"GetMechanismInfo",
                 [](Calls& c) { return c.p11()->C_GetMechanismInfo(0, CKM_RSA_PKCS, nullptr); },
                 CKR_ARGUMENTS_BAD},
        CallCase{
            "OpenSessionHandle",
            [](Calls& c) { return c.p11()->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, nullptr); },
            CKR_ARGUMENTS_BAD},
        CallCase{"GetSessionInfo", [](Calls& c) { return c.p11()->C_GetSessionInfo(c.session, nullptr); },
                 CKR_ARGUMENTS_BAD},
        CallCase{"LoginPIN",
                 [](Calls& c) {
                     // The fixture is logged in already, and a second login is answered with
                     // CKR_USER_ALREADY_LOGGED_IN, as "LoginTwice" shows. Logging out first leaves
                     // the null PIN as the only thing wrong.
                     EXPECT_EQ(c.logout(), CKR_OK);
                     return c.p11()->C_Login(c.session, CKU_USER, nullptr, 4);
                 },
                 CKR_ARGUMENTS_BAD},
        CallCase{"FindObjectsInitTemplate",
                 [](Calls& c) { return c.p11()->C_FindObjectsInit(c.session, nullptr, 1); },
                 CKR_ARGUMENTS_BAD},
        CallCase{"FindObjectsHandles",
                 [](Calls& c) {
                     // A null template is accepted with a count of 0 and starts a search without
                     // criteria; with a count of 1, as in the case before, it is refused. The
                     // search must be active here so that the null handle array is what fails.
                     EXPECT_EQ(c.p11()->C_FindObjectsInit(c.session, nullptr, 0), CKR_OK);
                     return c.p11()->C_FindObjects(c.session, nullptr, 1, &c.count);
                 },
                 CKR_ARGUMENTS_BAD},
        CallCase{"FindObjectsCount",
                 [](Calls& c) {
                     // The counterpart of the case above: the handle array is valid and only the
                     // pointer for the count is null.
                     EXPECT_EQ(c.p11()->C_FindObjectsInit(c.session, nullptr, 0), CKR_OK);
                     return c.p11()->C_FindObjects(c.session, &c.handle, 1, nullptr);
                 },
                 CKR_ARGUMENTS_BAD},
        CallCase{
            "GetAttributeValueTemplate",
            [](Calls& c) { return c.p11()->C_GetAttributeValue(c.session, c.authCertificate, nullptr, 1); },
            CKR_ARGUMENTS_BAD},
        CallCase{"SignInitMechanism",
                 [](Calls& c) { return c.p11()->C_SignInit(c.session, nullptr, c.authKey); },
                 CKR_ARGUMENTS_BAD},
        CallCase{"DecryptInitMechanism",
                 [](Calls& c) { return c.p11()->C_DecryptInit(c.session, nullptr, c.authKey); },
                 CKR_ARGUMENTS_BAD},
        CallCase{"DigestInitMechanism", [](Calls& c) { return c.p11()->C_DigestInit(c.session, nullptr); },
                 CKR_ARGUMENTS_BAD},
        CallCase{
            "SetAttributeValueTemplate",
            [](Calls& c) { return c.p11()->C_SetAttributeValue(c.session, c.authCertificate, nullptr, 1); },
            CKR_ARGUMENTS_BAD},
        CallCase{"CopyObjectTemplate",
                 [](Calls& c) {
                     // The count of 1 makes the null template wrong. The next case passes a count
                     // of 0, which makes the template acceptable and leaves the null handle
                     // pointer as the fault.
                     return c.p11()->C_CopyObject(c.session, c.authCertificate, nullptr, 1, &c.handle);
                 },
                 CKR_ARGUMENTS_BAD},
        CallCase{
            "CopyObjectNewHandle",
            [](Calls& c) { return c.p11()->C_CopyObject(c.session, c.authCertificate, nullptr, 0, nullptr); },
            CKR_ARGUMENTS_BAD}),
    [](const auto& testCase) { return testCase.param.name; });

// A call with bad arguments ends the operation it belongs to: the next call finds none.
INSTANTIATE_TEST_SUITE_P(
    NullPointersEndTheOperation, ArgumentChecks,
    ::testing::Values(
        CallCase{"SignData",
                 [](Calls& c) {
                     // Checked as successful so that the final CKR_OPERATION_NOT_INITIALIZED means
                     // the operation was ended, not that it never began. The other cases of this
                     // suite start the same way.
                     EXPECT_EQ(c.signInit(c.authKey), CKR_OK);
                     EXPECT_EQ(c.p11()->C_Sign(c.session, nullptr, 4, c.out.data(), &c.length),
                               CKR_ARGUMENTS_BAD);
                     // Repeats the call with valid pointers. Had the failed call left the
                     // operation active, this one would get past the check for a started
                     // operation.
                     return c.p11()->C_Sign(c.session, c.data.data(), 4, c.out.data(), &c.length);
                 },
                 CKR_OPERATION_NOT_INITIALIZED},
        CallCase{"SignLength",
                 [](Calls& c) {
                     EXPECT_EQ(c.signInit(c.authKey), CKR_OK);
                     // A null output buffer would be a normal length query, but a null length
                     // pointer is an argument error and ends the operation.
                     EXPECT_EQ(c.p11()->C_Sign(c.session, c.data.data(), 4, c.out.data(), nullptr),
                               CKR_ARGUMENTS_BAD);
                     // Asks through C_SignFinal, which shows that the operation is gone for the
                     // multi-part calls too, not just for C_Sign.
                     return c.p11()->C_SignFinal(c.session, c.out.data(), &c.length);
                 },
                 CKR_OPERATION_NOT_INITIALIZED},
        CallCase{"SignUpdatePart",
                 [](Calls& c) {
                     EXPECT_EQ(c.signInit(c.authKey), CKR_OK);
                     // A null part with a length of 4 is the error.
                     EXPECT_EQ(c.p11()->C_SignUpdate(c.session, nullptr, 4), CKR_ARGUMENTS_BAD);
                     return c.p11()->C_SignUpdate(c.session, c.data.data(), 4);
                 },
                 CKR_OPERATION_NOT_INITIALIZED},
        CallCase{"SignFinalLength",
                 [](Calls& c) {
                     EXPECT_EQ(c.signInit(c.authKey), CKR_OK);
                     // No part has been added since C_SignInit, so the null length pointer is the
                     // only thing wrong with this call.
                     EXPECT_EQ(c.p11()->C_SignFinal(c.session, c.out.data(), nullptr), CKR_ARGUMENTS_BAD);
                     return c.p11()->C_SignFinal(c.session, c.out.data(), &c.length);
                 },
                 CKR_OPERATION_NOT_INITIALIZED},
        CallCase{"DecryptData",
                 [](Calls& c) {
                     EXPECT_EQ(c.decryptInit(c.authKey), CKR_OK);
                     // The length of 256 is the same in both calls, and only the data pointer
                     // changes between them.
                     EXPECT_EQ(c.p11()->C_Decrypt(c.session, nullptr, 256, c.out.data(), &c.length),
                               CKR_ARGUMENTS_BAD);
                     return c.p11()->C_Decrypt(c.session, c.data.data(), 256, c.out.data(), &c.length);
                 },
                 CKR_OPERATION_NOT_INITIALIZED},
        CallCase{"DigestFinalLength",
                 [](Calls& c) {
                     EXPECT_EQ(c.digestInit(), CKR_OK);
                     // Digests follow the same rule as signing and deciphering, although no key is
                     // involved.
                     EXPECT_EQ(c.p11()->C_DigestFinal(c.session, c.out.data(), nullptr), CKR_ARGUMENTS_BAD);
                     return c.p11()->C_DigestFinal(c.session, c.out.data(), &c.length);
                 },
                 CKR_OPERATION_NOT_INITIALIZED}),
    [](const auto& testCase) { return testCase.param.name; });

// Handles that name no slot, session or object, or an object of the wrong kind.
INSTANTIATE_TEST_SUITE_P(
    BadHandles, ArgumentChecks,
    ::testing::Values(
        CallCase{"SlotInfoOfNoSlot",
                 [](Calls& c) {
                     // A real structure to write to, so that the slot number is the only bad
                     // argument. The other cases in this suite likewise keep everything but the
                     // handle valid.
                     CK_SLOT_INFO answer{};
                     return c.p11()->C_GetSlotInfo(noSlot, &answer);
                 },
                 CKR_SLOT_ID_INVALID},
        CallCase{"TokenInfoOfNoSlot",
                 [](Calls& c) {
                     CK_TOKEN_INFO answer{};
                     return c.p11()->C_GetTokenInfo(noSlot, &answer);
                 },
                 CKR_SLOT_ID_INVALID},
        CallCase{"MechanismsOfNoSlot",
                 [](Calls& c) { return c.p11()->C_GetMechanismList(noSlot, nullptr, &c.count); },
                 CKR_SLOT_ID_INVALID},
        CallCase{"SessionOnNoSlot",
                 [](Calls& c) {
                     // The flag for a serial session is set, because without it the call could be
                     // refused as "ParallelSession" is below.
                     return c.p11()->C_OpenSession(noSlot, CKF_SERIAL_SESSION, nullptr, nullptr, &c.handle);
                 },
                 CKR_SLOT_ID_INVALID},
        CallCase{"CloseAllOnNoSlot", [](Calls& c) { return c.p11()->C_CloseAllSessions(noSlot); },
                 CKR_SLOT_ID_INVALID},
        CallCase{"SessionInfoOfNoSession",
                 [](Calls& c) {
                     CK_SESSION_INFO answer{};
                     return c.p11()->C_GetSessionInfo(noSession, &answer);
                 },
                 CKR_SESSION_HANDLE_INVALID},
        CallCase{"CloseNoSession", [](Calls& c) { return c.p11()->C_CloseSession(noSession); },
                 CKR_SESSION_HANDLE_INVALID},
        CallCase{"LoginOnNoSession",
                 [](Calls& c) {
                     // The PIN is passed with its length and has no terminating null, so sizeof
                     // gives exactly 4.
                     CK_UTF8CHAR pin[] = {'1', '2', '3', '4'};
                     return c.p11()->C_Login(noSession, CKU_USER, pin, sizeof pin);
                 },
                 CKR_SESSION_HANDLE_INVALID},
        CallCase{"SignInitOnNoSession",
                 [](Calls& c) {
                     CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
                     // The key handle is a good one from the fixture, so the answer has to be
                     // about the session.
                     return c.p11()->C_SignInit(noSession, &mechanism, c.authKey);
                 },
                 CKR_SESSION_HANDLE_INVALID},
        CallCase{"AttributesOfNoObject",
                 [](Calls& c) {
                     // A null value pointer with length 0 only asks for the attribute's size and
                     // is valid in itself, which leaves the object handle as the reason for the
                     // refusal.
                     CK_ATTRIBUTE attribute{CKA_CLASS, nullptr, 0};
                     return c.p11()->C_GetAttributeValue(c.session, noObject, &attribute, 1);
                 },
                 CKR_OBJECT_HANDLE_INVALID},
        CallCase{"AttributesOfTheInvalidHandle",
                 [](Calls& c) {
                     CK_ATTRIBUTE attribute{CKA_CLASS, nullptr, 0};
                     // The reserved invalid handle must be answered like any unknown one and get
                     // no special treatment.
                     return c.p11()->C_GetAttributeValue(c.session, CK_INVALID_HANDLE, &attribute, 1);
                 },
                 CKR_OBJECT_HANDLE_INVALID},
        CallCase{"AttributesOfAPrivateKeyAfterLogout",
                 [](Calls& c) {
                     // The key's handle was valid while logged in. After logout the private object
                     // is hidden, so its handle is answered as if it named nothing. Starting a
                     // signature with the same key answers CKR_USER_NOT_LOGGED_IN, as
                     // "SignAfterLogout" shows.
                     EXPECT_EQ(c.logout(), CKR_OK);
                     CK_ATTRIBUTE attribute{CKA_CLASS, nullptr, 0};
                     return c.p11()->C_GetAttributeValue(c.session, c.authKey, &attribute, 1);
                 },
                 CKR_OBJECT_HANDLE_INVALID},
        CallCase{"SetAttributeValueOfNoObject",
                 [](Calls& c) {
                     CK_ATTRIBUTE attribute{CKA_LABEL, nullptr, 0};
                     // The handle decides the answer: the caller learns that the object does not
                     // exist, not whether the label could be changed.
                     return c.p11()->C_SetAttributeValue(c.session, noObject, &attribute, 1);
                 },
                 CKR_OBJECT_HANDLE_INVALID},
        CallCase{"DestroyAPrivateKeyAfterLogout",
                 [](Calls& c) {
                     // Destroying must hide the private key in the same way as reading its
                     // attributes does; another error code would reveal that the object is still
                     // there.
                     EXPECT_EQ(c.logout(), CKR_OK);
                     return c.p11()->C_DestroyObject(c.session, c.authKey);
                 },
                 CKR_OBJECT_HANDLE_INVALID},
        CallCase{"CopyNoObject",
                 [](Calls& c) { return c.p11()->C_CopyObject(c.session, noObject, nullptr, 0, &c.handle); },
                 CKR_OBJECT_HANDLE_INVALID},
        CallCase{"DestroyOnNoSession",
                 [](Calls& c) { return c.p11()->C_DestroyObject(noSession, c.authCertificate); },
                 CKR_SESSION_HANDLE_INVALID},
        CallCase{"SignWithNoObject", [](Calls& c) { return c.signInit(noObject); }, CKR_KEY_HANDLE_INVALID},
        CallCase{"SignWithACertificate", [](Calls& c) { return c.signInit(c.authCertificate); },
                 CKR_KEY_TYPE_INCONSISTENT},
        CallCase{"DecryptWithTheSignKey", [](Calls& c) { return c.decryptInit(c.signKey); },
                 CKR_KEY_FUNCTION_NOT_PERMITTED}),
    [](const auto& testCase) { return testCase.param.name; });

// The user, the login state and the session's kind.
INSTANTIATE_TEST_SUITE_P(
    Users, ArgumentChecks,
    ::testing::Values(CallCase{"SecurityOfficer",
                               [](Calls& c) {
                                   // Logged out first, so that the refusal is about the user type
                                   // and not about the login that the fixture made.
                                   EXPECT_EQ(c.logout(), CKR_OK);
                                   CK_UTF8CHAR pin[] = {'1', '2', '3', '4'};
                                   return c.p11()->C_Login(c.session, CKU_SO, pin, sizeof pin);
                               },
                               CKR_USER_TYPE_INVALID},
                      CallCase{"ContextSpecific",
                               [](Calls& c) {
                                   EXPECT_EQ(c.logout(), CKR_OK);
                                   CK_UTF8CHAR pin[] = {'1', '2', '3', '4'};
                                   // A context-specific login is refused by its type just like the
                                   // security officer's, so CKU_USER is the type to log in with.
                                   return c.p11()->C_Login(c.session, CKU_CONTEXT_SPECIFIC, pin, sizeof pin);
                               },
                               CKR_USER_TYPE_INVALID},
                      CallCase{"LoginTwice",
                               [](Calls& c) {
                                   // The fixture's own login is the first of the two, so a single
                                   // call is enough here.
                                   CK_UTF8CHAR pin[] = {'1', '2', '3', '4'};
                                   return c.p11()->C_Login(c.session, CKU_USER, pin, sizeof pin);
                               },
                               CKR_USER_ALREADY_LOGGED_IN},
                      CallCase{"LogoutTwice",
                               [](Calls& c) {
                                   // The first logout must succeed, which proves that the second
                                   // fails only because nobody is logged in any more.
                                   EXPECT_EQ(c.logout(), CKR_OK);
                                   return c.logout();
                               },
                               CKR_USER_NOT_LOGGED_IN},
                      CallCase{"SignAfterLogout",
                               [](Calls& c) {
                                   // The key handle dates from before the logout. For C_SignInit
                                   // the absent login is reported, where the attribute and destroy
                                   // calls report an invalid handle.
                                   EXPECT_EQ(c.logout(), CKR_OK);
                                   return c.signInit(c.authKey);
                               },
                               CKR_USER_NOT_LOGGED_IN},
                      CallCase{
                          "ParallelSession",
                          [](Calls& c) { return c.p11()->C_OpenSession(0, 0, nullptr, nullptr, &c.handle); },
                          CKR_SESSION_PARALLEL_NOT_SUPPORTED}),
    [](const auto& testCase) { return testCase.param.name; });

// Operations that were never started, or are already under way.
INSTANTIATE_TEST_SUITE_P(
    Operations, ArgumentChecks,
    ::testing::Values(
        CallCase{
            "Sign",
            [](Calls& c) { return c.p11()->C_Sign(c.session, c.data.data(), 4, c.out.data(), &c.length); },
            CKR_OPERATION_NOT_INITIALIZED},
        CallCase{"SignUpdate", [](Calls& c) { return c.p11()->C_SignUpdate(c.session, c.data.data(), 4); },
                 CKR_OPERATION_NOT_INITIALIZED},
        CallCase{"SignFinal", [](Calls& c) { return c.p11()->C_SignFinal(c.session, nullptr, &c.length); },
                 CKR_OPERATION_NOT_INITIALIZED},
        CallCase{
            "Decrypt",
            [](Calls& c) { return c.p11()->C_Decrypt(c.session, c.data.data(), 256, nullptr, &c.length); },
            CKR_OPERATION_NOT_INITIALIZED},
        CallCase{"Digest",
                 [](Calls& c) { return c.p11()->C_Digest(c.session, c.data.data(), 4, nullptr, &c.length); },
                 CKR_OPERATION_NOT_INITIALIZED},
        CallCase{"FindObjects",
                 [](Calls& c) { return c.p11()->C_FindObjects(c.session, &c.handle, 1, &c.count); },
                 CKR_OPERATION_NOT_INITIALIZED},
        CallCase{"FindObjectsFinal", [](Calls& c) { return c.p11()->C_FindObjectsFinal(c.session); },
                 CKR_OPERATION_NOT_INITIALIZED},
        CallCase{"SignInitTwice",
                 [](Calls& c) {
                     // The second start must not silently replace the first operation; the caller
                     // has to finish or end that one before it can begin another.
                     EXPECT_EQ(c.signInit(c.authKey), CKR_OK);
                     return c.signInit(c.authKey);
                 },
                 CKR_OPERATION_ACTIVE},
        CallCase{"DecryptInitTwice",
                 [](Calls& c) {
                     // The same rule for deciphering: the key and mechanism are identical both
                     // times, so only the operation still under way can be the reason.
                     EXPECT_EQ(c.decryptInit(c.authKey), CKR_OK);
                     return c.decryptInit(c.authKey);
                 },
                 CKR_OPERATION_ACTIVE},
        CallCase{"FindObjectsInitTwice",
                 [](Calls& c) {
                     // A search counts as an operation too and stays active until it is finished,
                     // even though no handles have been fetched from it yet.
                     EXPECT_EQ(c.p11()->C_FindObjectsInit(c.session, nullptr, 0), CKR_OK);
                     return c.p11()->C_FindObjectsInit(c.session, nullptr, 0);
                 },
                 CKR_OPERATION_ACTIVE}),
    [](const auto& testCase) { return testCase.param.name; });

// The token has no random number generator (no CKF_RNG): the random functions say so, after the
// session's checks.
INSTANTIATE_TEST_SUITE_P(
    Random, ArgumentChecks,
    ::testing::Values(
        CallCase{"SeedRandom", [](Calls& c) { return c.p11()->C_SeedRandom(c.session, c.data.data(), 16); },
                 CKR_RANDOM_NO_RNG},
        CallCase{"GenerateRandom",
                 [](Calls& c) { return c.p11()->C_GenerateRandom(c.session, c.out.data(), 16); },
                 CKR_RANDOM_NO_RNG},
        CallCase{"GenerateRandomOnNoSession",
                 [](Calls& c) { return c.p11()->C_GenerateRandom(noSession, c.out.data(), 16); },
                 CKR_SESSION_HANDLE_INVALID},
        CallCase{"GenerateRandomBuffer",
                 [](Calls& c) { return c.p11()->C_GenerateRandom(c.session, nullptr, 16); },
                 CKR_ARGUMENTS_BAD}),
    [](const auto& testCase) { return testCase.param.name; });

// C_Initialize's own arguments, and a second C_Initialize.
INSTANTIATE_TEST_SUITE_P(
    Initialize, ArgumentChecks,
    ::testing::Values(CallCase{"Twice", [](Calls& c) { return c.p11()->C_Initialize(nullptr); },
                               CKR_CRYPTOKI_ALREADY_INITIALIZED},
                      CallCase{"Reserved",
                               [](Calls& c) {
                                   // The module is already initialised by the fixture, yet the
                                   // expected answer is CKR_ARGUMENTS_BAD: the arguments are
                                   // judged before the state. Any non-null pointer serves for
                                   // pReserved, and `&c` is simply one at hand.
                                   CK_C_INITIALIZE_ARGS args{};
                                   args.pReserved = &c;
                                   return c.p11()->C_Initialize(&args);
                               },
                               CKR_ARGUMENTS_BAD},
                      CallCase{"SomeMutexFunctions",
                               [](Calls& c) {
                                   CK_C_INITIALIZE_ARGS args{};
                                   // The four mutex functions must be given all together or not at
                                   // all, so one alone is an argument error. The lambda captures
                                   // nothing and therefore converts to the plain function pointer
                                   // needed here.
                                   args.CreateMutex = [](CK_VOID_PTR_PTR) -> CK_RV { return CKR_OK; };
                                   return c.p11()->C_Initialize(&args);
                               },
                               CKR_ARGUMENTS_BAD},
                      CallCase{"CallerMutexesOnly",
                               [](Calls& c) {
                                   // All four functions are present, so the arguments are
                                   // consistent, but the flags stay 0 and do not allow the
                                   // operating system's locks. The module would have to use the
                                   // caller's mutexes, and it answers CKR_CANT_LOCK.
                                   CK_C_INITIALIZE_ARGS args{};
                                   args.CreateMutex = [](CK_VOID_PTR_PTR) -> CK_RV { return CKR_OK; };
                                   args.DestroyMutex = [](CK_VOID_PTR) -> CK_RV { return CKR_OK; };
                                   args.LockMutex = [](CK_VOID_PTR) -> CK_RV { return CKR_OK; };
                                   args.UnlockMutex = [](CK_VOID_PTR) -> CK_RV { return CKR_OK; };
                                   return c.p11()->C_Initialize(&args);
                               },
                               CKR_CANT_LOCK},
                      CallCase{"FinalizeReserved", [](Calls& c) { return c.p11()->C_Finalize(&c); },
                               CKR_ARGUMENTS_BAD}),
    [](const auto& testCase) { return testCase.param.name; });

// Before C_Initialize, and after C_Finalize, every call but C_GetFunctionList and C_Initialize says so.
class Uninitialised : public Calls {
protected:
    // Initialises the module again before handing over to the base class. The order matters, and
    // because ASSERT_EQ returns from the function on failure, the base TearDown is not run on a
    // module that is still finalised.
    void TearDown() override {
        // The test finalised the module; the fixture's own C_Finalize needs it initialised.
        ASSERT_EQ(p11_->C_Initialize(nullptr), CKR_OK);
        Calls::TearDown();
    }
};

TEST_F(Uninitialised, CallsAnswerNotInitialized) {
    // Also invalidates the fixture's session and object handles. The calls below still pass them,
    // and must answer that the module is not initialised before they look at any handle.
    ASSERT_EQ(p11_->C_Finalize(nullptr), CKR_OK);
    CK_INFO info{};
    CK_SLOT_INFO slotInfo{};
    CK_TOKEN_INFO tokenInfo{};
    CK_SESSION_INFO sessionInfo{};
    CK_MECHANISM_INFO mechanismInfo{};
    CK_MECHANISM mechanism{CKM_SHA256, nullptr, 0};
    CK_UTF8CHAR pin[] = {'1', '2', '3', '4'};
    // The calls run while this list is built, in the order written, and the loop afterwards only
    // compares the stored answers. The first entry is a second C_Finalize, which must fail like
    // the rest. The output pointers are real, so that the module's state is the thing to complain
    // about.
    const std::vector<std::pair<std::string, CK_RV>> answers = {
        {"C_Finalize", p11_->C_Finalize(nullptr)},
        {"C_GetInfo", p11_->C_GetInfo(&info)},
        {"C_GetSlotList", p11_->C_GetSlotList(CK_FALSE, nullptr, &count)},
        {"C_GetSlotInfo", p11_->C_GetSlotInfo(0, &slotInfo)},
        {"C_GetTokenInfo", p11_->C_GetTokenInfo(0, &tokenInfo)},
        {"C_GetMechanismList", p11_->C_GetMechanismList(0, nullptr, &count)},
        {"C_GetMechanismInfo", p11_->C_GetMechanismInfo(0, CKM_RSA_PKCS, &mechanismInfo)},
        {"C_OpenSession", p11_->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &handle)},
        {"C_CloseSession", p11_->C_CloseSession(session)},
        {"C_CloseAllSessions", p11_->C_CloseAllSessions(0)},
        {"C_GetSessionInfo", p11_->C_GetSessionInfo(session, &sessionInfo)},
        {"C_Login", p11_->C_Login(session, CKU_USER, pin, sizeof pin)},
        {"C_Logout", p11_->C_Logout(session)},
        {"C_FindObjectsInit", p11_->C_FindObjectsInit(session, nullptr, 0)},
        {"C_DigestInit", p11_->C_DigestInit(session, &mechanism)},
        {"C_Sign", p11_->C_Sign(session, data.data(), 4, out.data(), &length)},
        {"C_SetAttributeValue", p11_->C_SetAttributeValue(session, authCertificate, nullptr, 0)},
        {"C_CopyObject", p11_->C_CopyObject(session, authCertificate, nullptr, 0, &handle)},
        {"C_DestroyObject", p11_->C_DestroyObject(session, authCertificate)},
    };
    // EXPECT lets the loop go on after a mismatch, so one run names every call that answers
    // wrongly.
    for (const auto& [call, rv] : answers) EXPECT_EQ(rv, CKR_CRYPTOKI_NOT_INITIALIZED) << call;
    // Called directly and not through p11_, since a program needs the function list before it can
    // call C_Initialize. It must therefore succeed while the module is finalised.
    CK_FUNCTION_LIST_PTR list = nullptr;
    EXPECT_EQ(C_GetFunctionList(&list), CKR_OK);
}

}  // namespace
}  // namespace lumid::pkcs11::test
