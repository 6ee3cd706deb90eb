// liblumid-pkcs11.so's entry points: each checks what only C can get wrong (null pointers, lengths),
// takes the module lock, calls the core and hands results out by the size-then-fill rule. Nothing
// escapes: every failure becomes a CK_RV.
#include <p11-kit/pkcs11.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Core.hpp"
#include "Errors.hpp"
#include "Failure.hpp"
#include "FunctionList.hpp"
#include "Mechanisms.hpp"
#include "Module.hpp"
#include "Objects.hpp"
#include "Output.hpp"
#include "lumid/card/PCSC.hpp"

namespace lumid::pkcs11 {
namespace {

// A fixed-size text field: blank-padded, and cut only between UTF-8 characters.
template <std::size_t N>
void padded(unsigned char (&field)[N], std::string_view text) {
    // The blanks go in first, so what the text does not cover stays padded. No terminating zero is
    // written.
    std::memset(field, ' ', N);
    // text[length] is the first byte left out. If it continues a character, the cut moves back to
    // that character's start: with a 32-byte field and a two-byte character at 31 and 32, length
    // goes from 32 to 31 and the last place stays blank.
    std::size_t length = std::min(N, text.size());
    const auto continuation = [&](std::size_t at) {
        return (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
    };
    while (length < text.size() && length > 0 && continuation(length)) --length;
    std::memcpy(field, text.data(), length);
}

// Guards core and slotManagerFactory. It is not recursive, so code running under it must not call
// another entry point that locks, nor setSlotManagerFactory.
std::mutex moduleMutex;
// Empty until C_Initialize and again after C_Finalize; whether it holds a value is the module's
// only record of being initialised.
std::optional<Core> core;
SlotManagerFactory slotManagerFactory = card::makePCSCSlotManager;

// Runs `function` under the module lock, turning every failure into its CK_RV.
template <class Function>
CK_RV locked(Function function) noexcept {
    // The lock is taken inside the try block, so a failure to lock becomes a CK_RV as well. An
    // exception leaving this noexcept function would end the host program. By the time the handler
    // runs, the lock has been released.
    try {
        const std::lock_guard lock(moduleMutex);
        return function();
    } catch (...) {
        return exceptionRV(std::current_exception());
    }
}

// The same for an initialised module, handing the function its core.
template <class Function>
CK_RV guarded(Function function) noexcept {
    // The test for a core happens under the same lock as the work, so another thread's C_Finalize
    // cannot destroy the core between the two.
    return locked([&]() -> CK_RV {
        require(core.has_value(), CKR_CRYPTOKI_NOT_INITIALIZED);
        return function(*core);
    });
}

// A view of the caller's memory, not a copy: it must not be kept beyond the call. Callers of this
// helper check for a null pointer with a nonzero length first.
ByteView bytes(CK_BYTE_PTR data, CK_ULONG length) {
    return {data, static_cast<std::size_t>(length)};
}

// Built once when the library is loaded and never changed, which is why C_GetFunctionList can hand
// out its address without the lock.
const CK_FUNCTION_LIST functionList = makeFunctionList();

}  // namespace

// Takes effect at the next C_Initialize; a core that already exists keeps the slot manager it was
// given.
void setSlotManagerFactory(SlotManagerFactory factory) {
    const std::lock_guard lock(moduleMutex);
    slotManagerFactory = std::move(factory);
}

}  // namespace lumid::pkcs11

using namespace lumid::pkcs11;

extern "C" {

CK_RV C_Initialize(CK_VOID_PTR pInitArgs) {
    return locked([&]() -> CK_RV {
        // Null arguments are allowed and skip the checks on locking.
        if (pInitArgs) {
            const auto* args = static_cast<const CK_C_INITIALIZE_ARGS*>(pInitArgs);
            require(args->pReserved == nullptr, CKR_ARGUMENTS_BAD);
            const bool anyMutex =
                args->CreateMutex || args->DestroyMutex || args->LockMutex || args->UnlockMutex;
            // The four callbacks come together or not at all. One to three of them give
            // CKR_ARGUMENTS_BAD, four without CKF_OS_LOCKING_OK give CKR_CANT_LOCK, and four with
            // the flag are accepted but not used.
            const bool allMutex =
                args->CreateMutex && args->DestroyMutex && args->LockMutex && args->UnlockMutex;
            require(!anyMutex || allMutex, CKR_ARGUMENTS_BAD);
            // The module locks with the operating system's primitives; caller mutexes alone won't do.
            require(!anyMutex || (args->flags & CKF_OS_LOCKING_OK), CKR_CANT_LOCK);
        }
        // Checked after the arguments, so bad arguments are reported even by a second call. If the
        // factory below throws, core stays empty and C_Initialize can be tried again.
        require(!core, CKR_CRYPTOKI_ALREADY_INITIALIZED);
        // Without pcscd the module still loads and shows no slots.
        core.emplace(slotManagerFactory());
        return CKR_OK;
    });
}

CK_RV C_Finalize(CK_VOID_PTR pReserved) {
    return guarded([&](Core&) -> CK_RV {
        // A refused call leaves the module initialised, since the check comes before the reset.
        require(pReserved == nullptr, CKR_ARGUMENTS_BAD);
        // Destroys the core with what it owns. The reference guarded passes in dangles from here
        // on, so nothing may use it after this line. C_Initialize can then start afresh.
        core.reset();
        return CKR_OK;
    });
}

CK_RV C_GetInfo(CK_INFO_PTR pInfo) {
    // The core itself is not needed; going through guarded makes the call fail before
    // C_Initialize.
    return guarded([&](Core&) -> CK_RV {
        require(pInfo != nullptr, CKR_ARGUMENTS_BAD);
        *pInfo = CK_INFO{};
        pInfo->cryptokiVersion = {2, 40};
        padded(pInfo->manufacturerID, "Lumid");
        padded(pInfo->libraryDescription, "Lumid PKCS#11 module");
        pInfo->libraryVersion = {1, 0};
        return CKR_OK;
    });
}

CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR ppFunctionList) {
    // Neither locked nor guarded: a program calls this first to get the other functions, so it has
    // to work before C_Initialize.
    if (!ppFunctionList) return CKR_ARGUMENTS_BAD;
    // The standard's table type is not const, but nobody may write to it.
    *ppFunctionList = const_cast<CK_FUNCTION_LIST_PTR>(&functionList);
    return CKR_OK;
}

CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount) {
    return guarded([&](Core& module) -> CK_RV {
        require(pulCount != nullptr, CKR_ARGUMENTS_BAD);
        // Any nonzero tokenPresent counts as true. The list is asked for on each call, including
        // one that only wants the count.
        const std::vector<CK_SLOT_ID> ids = module.slotList(tokenPresent != CK_FALSE);
        return fillOut(std::span<const CK_SLOT_ID>(ids), pSlotList, pulCount);
    });
}

CK_RV C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo) {
    return guarded([&](Core& module) -> CK_RV {
        require(pInfo != nullptr, CKR_ARGUMENTS_BAD);
        // Uses slot() and not tokenSlot(), because a reader without a card must be described too;
        // the flags below tell the two cases apart.
        const TokenSlot& slot = module.slot(slotID);
        *pInfo = CK_SLOT_INFO{};
        padded(pInfo->slotDescription, slot.readerName());
        padded(pInfo->manufacturerID, "PC/SC");
        pInfo->flags = CKF_REMOVABLE_DEVICE | CKF_HW_SLOT | (slot.hasToken() ? CKF_TOKEN_PRESENT : 0);
        return CKR_OK;
    });
}

CK_RV C_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo) {
    return guarded([&](Core& module) -> CK_RV {
        require(pInfo != nullptr, CKR_ARGUMENTS_BAD);
        // Asks for the slot with its token, since the label, serial number and PIN flags below are
        // read from the card's side.
        const TokenSlot& slot = module.tokenSlot(slotID);
        // The label is that of the first certificate that has one; this default remains when none
        // does. It is settled before anything is written to pInfo.
        std::string label = "Lumid";
        for (const auto& item : slot.token().keychainItems()) {
            if (const auto* certificate = std::get_if<lumid::token::CertificateItem>(&item);
                certificate && !certificate->label.empty()) {
                label = certificate->label;
                break;
            }
        }
        *pInfo = CK_TOKEN_INFO{};
        padded(pInfo->label, label);
        padded(pInfo->manufacturerID, "Lumid");
        padded(pInfo->model, "ID card");
        // The field holds 16 bytes; padded() cuts a longer identifier.
        padded(pInfo->serialNumber, slot.token().cardInstanceID());
        // Not CKF_WRITE_PROTECTED: programs would then open no read-write session, and some (OpenSSH)
        // open nothing else. The objects themselves say they cannot be changed.
        pInfo->flags =
            CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED | CKF_TOKEN_INITIALIZED | slot.pinFlags();
        pInfo->ulMaxSessionCount = CK_EFFECTIVELY_INFINITE;
        // Counts the sessions on this slot of both kinds; the read-write count below narrows the
        // same query with CKF_RW_SESSION.
        pInfo->ulSessionCount = static_cast<CK_ULONG>(module.sessionCount(slotID));
        pInfo->ulMaxRwSessionCount = CK_EFFECTIVELY_INFINITE;
        pInfo->ulRwSessionCount = static_cast<CK_ULONG>(module.sessionCount(slotID, CKF_RW_SESSION));
        pInfo->ulMaxPinLen = TokenSlot::pinMaxLength;
        pInfo->ulMinPinLen = TokenSlot::pinMinLength;
        pInfo->ulTotalPublicMemory = CK_UNAVAILABLE_INFORMATION;
        pInfo->ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION;
        pInfo->ulTotalPrivateMemory = CK_UNAVAILABLE_INFORMATION;
        pInfo->ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
        return CKR_OK;
    });
}

CK_RV C_GetMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount) {
    return guarded([&](Core& module) -> CK_RV {
        require(pulCount != nullptr, CKR_ARGUMENTS_BAD);
        // The result is dropped: the call is there to check slotID. The list itself is the same
        // for each token.
        module.tokenSlot(slotID);
        std::vector<CK_MECHANISM_TYPE> types;
        for (const auto& role : mechanismRoles()) types.push_back(role.type);
        return fillOut(std::span<const CK_MECHANISM_TYPE>(types), pMechanismList, pulCount);
    });
}

CK_RV C_GetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo) {
    return guarded([&](Core& module) -> CK_RV {
        require(pInfo != nullptr, CKR_ARGUMENTS_BAD);
        *pInfo = module.mechanismInfo(slotID, type);
        return CKR_OK;
    });
}

CK_RV C_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR, CK_NOTIFY,
                    CK_SESSION_HANDLE_PTR phSession) {
    return guarded([&](Core& module) -> CK_RV {
        // Checked before the session is opened; otherwise a session could exist whose handle the
        // caller never received.
        require(phSession != nullptr, CKR_ARGUMENTS_BAD);
        *phSession = module.openSession(slotID, flags);
        return CKR_OK;
    });
}

CK_RV C_CloseSession(CK_SESSION_HANDLE hSession) {
    return guarded([&](Core& module) -> CK_RV {
        // Passes the bare handle, unlike the calls that look the session up first: the core
        // removes the session itself.
        module.closeSession(hSession);
        return CKR_OK;
    });
}

CK_RV C_CloseAllSessions(CK_SLOT_ID slotID) {
    return guarded([&](Core& module) -> CK_RV {
        module.closeAllSessions(slotID);
        return CKR_OK;
    });
}

CK_RV C_GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo) {
    return guarded([&](Core& module) -> CK_RV {
        require(pInfo != nullptr, CKR_ARGUMENTS_BAD);
        *pInfo = module.sessionInfo(module.session(hSession));
        return CKR_OK;
    });
}

CK_RV C_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen) {
    return guarded([&](Core& module) -> CK_RV {
        // The PIN is read in place: the module keeps no copy of it.
        std::optional<std::string_view> pin;
        // A null pointer leaves the optional empty, whatever ulPinLen says, so the core can tell
        // "no PIN given" from a PIN of length zero. The view has no terminating zero and is valid
        // only during this call.
        if (pPin) pin.emplace(reinterpret_cast<const char*>(pPin), ulPinLen);
        module.login(module.session(hSession), userType, pin);
        return CKR_OK;
    });
}

CK_RV C_Logout(CK_SESSION_HANDLE hSession) {
    return guarded([&](Core& module) -> CK_RV {
        module.logout(module.session(hSession));
        return CKR_OK;
    });
}

CK_RV C_FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
    return guarded([&](Core& module) -> CK_RV {
        Session& session = module.session(hSession);
        // A null template is fine as long as it has no entries; it then reaches the core as an
        // empty span.
        require(pTemplate != nullptr || ulCount == 0, CKR_ARGUMENTS_BAD);
        module.findObjectsInit(session, {pTemplate, static_cast<std::size_t>(ulCount)});
        return CKR_OK;
    });
}

// Not the size-then-fill rule: the application takes the handles in as many calls as it likes.
CK_RV C_FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount,
                    CK_ULONG_PTR pulObjectCount) {
    return guarded([&](Core& module) -> CK_RV {
        Session& session = module.session(hSession);
        require(phObject != nullptr && pulObjectCount != nullptr, CKR_ARGUMENTS_BAD);
        const auto next = module.findObjects(session, ulMaxObjectCount);
        // The caller's array has room for ulMaxObjectCount handles, so findObjects must never
        // return more than it was asked for. A count of zero tells the caller that the search is
        // through.
        std::copy(next.begin(), next.end(), phObject);
        *pulObjectCount = next.size();
        return CKR_OK;
    });
}

CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE hSession) {
    return guarded([&](Core& module) -> CK_RV {
        module.findObjectsFinal(module.session(hSession));
        return CKR_OK;
    });
}

CK_RV C_GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                          CK_ULONG ulCount) {
    return guarded([&](Core& module) -> CK_RV {
        const Session& session = module.session(hSession);
        require(pTemplate != nullptr || ulCount == 0, CKR_ARGUMENTS_BAD);
        // Looked up through the session, so that an object the session may not see is refused
        // before any attribute is touched.
        const Object& target = module.visibleObject(session, hObject);
        // Every attribute is answered; the call reports the last one that could not be.
        CK_RV result = CKR_OK;
        // If the second of three attributes is missing, fillAttribute gets a null pointer for it,
        // the third is still filled in, and the call returns the second one's code. Stopping at
        // the first failure would leave later entries unanswered.
        for (CK_ATTRIBUTE& attribute : std::span(pTemplate, static_cast<std::size_t>(ulCount))) {
            const auto value = target.attributes.find(attribute.type);
            const CK_RV rv =
                fillAttribute(attribute, value == target.attributes.end() ? nullptr : &value->second);
            if (rv != CKR_OK) result = rv;
        }
        return result;
    });
}

CK_RV C_SetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                          CK_ULONG ulCount) {
    return guarded([&](Core& module) -> CK_RV {
        const Session& session = module.session(hSession);
        require(pTemplate != nullptr || ulCount == 0, CKR_ARGUMENTS_BAD);
        // Has to end by throwing: the lambda returns nothing after it, and locked() turns the
        // exception into the caller's CK_RV. The two functions below rely on the same.
        module.refuseObjectChange(session, hObject, ObjectChange::modify);
    });
}

CK_RV C_CopyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                   CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phNewObject) {
    return guarded([&](Core& module) -> CK_RV {
        const Session& session = module.session(hSession);
        // The arguments are checked as for a real copy, although no handle is ever written to
        // phNewObject.
        require((pTemplate != nullptr || ulCount == 0) && phNewObject != nullptr, CKR_ARGUMENTS_BAD);
        module.refuseObjectChange(session, hObject, ObjectChange::copy);
    });
}

CK_RV C_DestroyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject) {
    return guarded([&](Core& module) -> CK_RV {
        module.refuseObjectChange(module.session(hSession), hObject, ObjectChange::destroy);
    });
}

CK_RV C_SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    return guarded([&](Core& module) -> CK_RV {
        // The session comes first here and in most calls below, so a bad handle is reported before
        // a bad argument.
        Session& session = module.session(hSession);
        require(pMechanism != nullptr, CKR_ARGUMENTS_BAD);
        module.signInit(session, *pMechanism, hKey);
        return CKR_OK;
    });
}

CK_RV C_Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
             CK_ULONG_PTR pulSignatureLen) {
    return guarded([&](Core& module) -> CK_RV {
        Session& session = module.session(hSession);
        // Made before the arguments are checked, so it is already in scope when a bad one throws.
        OperationCall operation(session.sign);
        require(pulSignatureLen != nullptr && (pData != nullptr || ulDataLen == 0), CKR_ARGUMENTS_BAD);
        // The data goes in only when the signature is made: a length query or a buffer too small is
        // followed by the same call again.
        return fillOut(module.signatureLength(session, *operation), pSignature, pulSignatureLen, [&] {
            // The operation is moved out of the session's keeping before the data goes in, so this
            // part must run at most once for each C_SignInit. The encoder is filled first and then
            // handed to the core, which makes the signature from it.
            SignOperation ended = operation.take();
            ended.encoder.update(bytes(pData, ulDataLen));
            return module.sign(session, std::move(ended));
        });
    });
}

CK_RV C_SignUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
    return guarded([&](Core& module) -> CK_RV {
        OperationCall operation(module.session(hSession).sign);
        require(pPart != nullptr || ulPartLen == 0, CKR_ARGUMENTS_BAD);
        // Data too long for a mechanism that does not hash is not refused here: the encoder only
        // marks it, and its block() raises CKR_DATA_LEN_RANGE later. The call still returns
        // CKR_OK.
        operation->encoder.update(bytes(pPart, ulPartLen));
        return CKR_OK;
    });
}

CK_RV C_SignFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen) {
    return guarded([&](Core& module) -> CK_RV {
        Session& session = module.session(hSession);
        OperationCall operation(session.sign);
        require(pulSignatureLen != nullptr, CKR_ARGUMENTS_BAD);
        // The length is worked out without taking the operation, so a size query costs no
        // signature and keeps the data collected by C_SignUpdate.
        return fillOut(module.signatureLength(session, *operation), pSignature, pulSignatureLen,
                       [&] { return module.sign(session, operation.take()); });
    });
}

CK_RV C_DigestInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism) {
    return guarded([&](Core& module) -> CK_RV {
        Session& session = module.session(hSession);
        require(pMechanism != nullptr, CKR_ARGUMENTS_BAD);
        // No key is involved: digests are computed on the host.
        module.digestInit(session, *pMechanism);
        return CKR_OK;
    });
}

CK_RV C_Digest(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pDigest,
               CK_ULONG_PTR pulDigestLen) {
    return guarded([&](Core& module) -> CK_RV {
        OperationCall operation(module.session(hSession).digest);
        require(pulDigestLen != nullptr && (pData != nullptr || ulDataLen == 0), CKR_ARGUMENTS_BAD);
        // Data given in parts is ended by C_DigestFinal alone; the operation goes on.
        if (operation->inParts()) return CKR_OPERATION_ACTIVE;
        // The data is hashed only inside the callback. A size query followed by the real call
        // therefore hashes it once, not twice.
        return fillOut(operation->size(), pDigest, pulDigestLen,
                       [&] { return operation.take().digest(bytes(pData, ulDataLen)); });
    });
}

CK_RV C_DigestUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
    return guarded([&](Core& module) -> CK_RV {
        OperationCall operation(module.session(hSession).digest);
        require(pPart != nullptr || ulPartLen == 0, CKR_ARGUMENTS_BAD);
        operation->update(bytes(pPart, ulPartLen));
        return CKR_OK;
    });
}

CK_RV C_DigestFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen) {
    return guarded([&](Core& module) -> CK_RV {
        OperationCall operation(module.session(hSession).digest);
        require(pulDigestLen != nullptr, CKR_ARGUMENTS_BAD);
        // As in C_SignFinal, only the callback takes the operation; asking for the size leaves the
        // running hash as it is.
        return fillOut(operation->size(), pDigest, pulDigestLen, [&] { return operation.take().finish(); });
    });
}

CK_RV C_DecryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    return guarded([&](Core& module) -> CK_RV {
        Session& session = module.session(hSession);
        require(pMechanism != nullptr, CKR_ARGUMENTS_BAD);
        module.decryptInit(session, *pMechanism, hKey);
        return CKR_OK;
    });
}

CK_RV C_Decrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedData, CK_ULONG ulEncryptedDataLen,
                CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen) {
    return guarded([&](Core& module) -> CK_RV {
        Session& session = module.session(hSession);
        OperationCall operation(session.decrypt);
        // Null input is refused even with a length of zero, unlike in C_Sign, where empty data can
        // be signed.
        require(pulDataLen != nullptr && pEncryptedData != nullptr, CKR_ARGUMENTS_BAD);
        // The exact length is known only once the card has answered and the padding is gone, so
        // the size is given as an upper bound. With a 256-byte key, PKCS#1 v1.5 leaves at most 245
        // bytes of message.
        return fillOut(module.decryptedLengthBound(session, *operation), pData, pulDataLen, [&] {
            return module.decrypt(session, operation.take(), bytes(pEncryptedData, ulEncryptedDataLen));
        });
    });
}

// The token has no random number generator (its flags lack CKF_RNG).
CK_RV C_SeedRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSeed, CK_ULONG ulSeedLen) {
    return guarded([&](Core& module) -> CK_RV {
        // Called only to check the handle, so a bad session is reported ahead of the missing
        // generator.
        module.session(hSession);
        require(pSeed != nullptr || ulSeedLen == 0, CKR_ARGUMENTS_BAD);
        return CKR_RANDOM_NO_RNG;
    });
}

CK_RV C_GenerateRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pRandomData, CK_ULONG ulRandomLen) {
    return guarded([&](Core& module) -> CK_RV {
        module.session(hSession);
        require(pRandomData != nullptr || ulRandomLen == 0, CKR_ARGUMENTS_BAD);
        // The caller's buffer is left untouched, so its contents must not be taken for random
        // bytes.
        return CKR_RANDOM_NO_RNG;
    });
}

}  // extern "C"
