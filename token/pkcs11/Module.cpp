// liblumid-pkcs11.so: PC/SC readers as slots, the token framework's token of an inserted card as the
// slot's token. Every entry point takes the module lock and turns every failure into a CK_RV.
#include <p11-kit/pkcs11.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Digests.hpp"
#include "Failure.hpp"
#include "FunctionList.hpp"
#include "Mechanisms.hpp"
#include "Module.hpp"
#include "Objects.hpp"
#include "lumid/card/PCSC.hpp"
#include "lumid/token/Token.hpp"
#include "lumid/token/TokenDriver.hpp"
#include "lumid/token/TokenError.hpp"
#include "lumid/token/TokenSession.hpp"

namespace lumid::pkcs11 {
namespace {

using card::Bytes;
using token::TokenError;
using token::TokenErrorCode;

constexpr std::size_t pinMinLength = 4;
constexpr std::size_t pinMaxLength = 8;
constexpr std::size_t maxObjectsPerSlot = 0xFFFF;

// A fixed-size text field: blank-padded, and cut only between UTF-8 characters.
template <std::size_t N>
void padded(unsigned char (&field)[N], std::string_view text) {
    std::memset(field, ' ', N);
    std::size_t length = std::min(N, text.size());
    const auto continuation = [&](std::size_t at) {
        return (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
    };
    while (length < text.size() && length > 0 && continuation(length)) --length;
    std::memcpy(field, text.data(), length);
}

struct SlotEntry {
    std::string readerName;
    std::shared_ptr<card::Slot> slot;
    // Counts the times the reader left the valid-card state, written by the reader's watcher thread:
    // a card pulled and pushed back between two calls must still end the old token.
    std::shared_ptr<std::atomic<std::uint64_t>> departures = std::make_shared<std::atomic<std::uint64_t>>(0);
    card::Subscription stateObservation;
    std::uint64_t departuresAtToken = 0;
    // The insertion whose card the driver did not take: it is not read again until it leaves.
    std::optional<std::uint64_t> refusedAtDepartures;
    std::uint64_t generation = 0;  // of the token, so sessions of an earlier insertion are told apart
    std::optional<token::Token> token;
    std::optional<token::TokenSession> session;  // one card channel per token: the login lives in it
    std::vector<Object> objects;
    bool loggedIn = false;
    std::optional<int> triesLeft;  // after a failed login
};

struct SignOperation {
    CK_OBJECT_HANDLE key = 0;
    SignatureEncoder encoder;
};

struct DecryptOperation {
    CK_MECHANISM_TYPE mechanism = 0;
    CK_OBJECT_HANDLE key = 0;
};

struct Session {
    CK_SLOT_ID slotID = 0;
    std::uint64_t generation = 0;
    CK_FLAGS flags = 0;
    std::optional<std::vector<CK_OBJECT_HANDLE>> found;  // set while a search is active
    std::size_t foundPosition = 0;
    std::optional<SignOperation> sign;
    std::optional<DecryptOperation> decrypt;
    std::optional<DigestOperation> digest;
};

struct Module {
    std::unique_ptr<card::SlotManager> manager;
    std::vector<SlotEntry> slots;  // index = slot ID, stable while initialised
    std::map<CK_SESSION_HANDLE, Session> sessions;
    CK_SESSION_HANDLE nextSession = 1;
};

std::mutex moduleMutex;
std::optional<Module> module;
SlotManagerFactory slotManagerFactory = card::makePCSCSlotManager;

CK_OBJECT_HANDLE objectHandle(CK_SLOT_ID slotID, std::size_t index) {
    return ((slotID + 1) << 16) | (index + 1);
}

CK_RV tokenErrorRV(const TokenError& error) {
    switch (error.code()) {
        case TokenErrorCode::authenticationFailed:
            // C_Login checks the PIN's length and characters before the card sees it, so this is the
            // card refusing the PIN, with or without a count of the tries left.
            return error.triesLeft() == 0 ? CKR_PIN_LOCKED : CKR_PIN_INCORRECT;
        case TokenErrorCode::authenticationNeeded:
            return CKR_USER_NOT_LOGGED_IN;
        case TokenErrorCode::badParameter:
            return CKR_DATA_LEN_RANGE;
        case TokenErrorCode::objectNotFound:
            return CKR_KEY_HANDLE_INVALID;
        case TokenErrorCode::tokenNotFound:
            return CKR_TOKEN_NOT_PRESENT;
        case TokenErrorCode::corruptedData:
            break;
    }
    return CKR_DEVICE_ERROR;
}

template <class Function>
CK_RV guarded(Function function, bool needsInitialised = true) noexcept {
    try {
        const std::lock_guard lock(moduleMutex);
        if (needsInitialised && !module) return CKR_CRYPTOKI_NOT_INITIALIZED;
        return function();
    } catch (const Failure& failure) {
        return failure.rv;
    } catch (const TokenError& error) {
        return tokenErrorRV(error);
    } catch (const std::bad_alloc&) {
        return CKR_HOST_MEMORY;
    } catch (const std::exception&) {
        // The card layer's transmission and protocol failures.
        return CKR_DEVICE_ERROR;
    } catch (...) {
        return CKR_GENERAL_ERROR;
    }
}

bool hasCurrentToken(const SlotEntry& entry) {
    return entry.token && entry.slot && entry.slot->state() == card::SlotState::validCard &&
           entry.departures->load() == entry.departuresAtToken;
}

void forgetToken(SlotEntry& entry) {
    entry.session.reset();
    entry.token.reset();
    entry.objects.clear();
    entry.loggedIn = false;
    entry.triesLeft.reset();
}

// Ends the token of a card that left and builds one for a card that arrived. The card is read once
// per insertion, whether it becomes a token or not, so polls and slot calls do not touch it again.
void refreshSlot(SlotEntry& entry) {
    if (entry.token && !hasCurrentToken(entry)) forgetToken(entry);
    if (entry.token || !entry.slot || entry.slot->state() != card::SlotState::validCard) return;
    const std::uint64_t departures = entry.departures->load();
    if (entry.refusedAtDepartures == departures) return;
    try {
        auto token = token::TokenDriver().createToken(entry.slot);
        auto objects = objectsOf(token);
        if (objects.size() <= maxObjectsPerSlot) {
            entry.token.emplace(std::move(token));
            entry.objects = std::move(objects);
            entry.departuresAtToken = departures;
            ++entry.generation;
            return;
        }
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        // A card the driver does not take has no token; the driver has logged why.
    }
    entry.refusedAtDepartures = departures;
}

void refreshSlots() {
    if (!module->manager) return;
    for (const auto& name : module->manager->slotNames()) {
        const bool known = std::any_of(module->slots.begin(), module->slots.end(),
                                       [&](const SlotEntry& entry) { return entry.readerName == name; });
        if (known) continue;
        SlotEntry entry;
        entry.readerName = name;
        entry.slot = module->manager->slotNamed(name);
        if (entry.slot) {
            // Called on the watcher's thread: touches nothing but the counter.
            entry.stateObservation =
                entry.slot->observeState([departures = entry.departures](card::SlotState state) {
                    if (state != card::SlotState::validCard) ++*departures;
                });
        }
        module->slots.push_back(std::move(entry));
    }
    for (auto& entry : module->slots) refreshSlot(entry);
}

SlotEntry& slotEntry(CK_SLOT_ID slotID) {
    require(slotID < module->slots.size(), CKR_SLOT_ID_INVALID);
    return module->slots[slotID];
}

SlotEntry& tokenEntry(CK_SLOT_ID slotID) {
    refreshSlots();
    SlotEntry& entry = slotEntry(slotID);
    require(entry.token.has_value(), CKR_TOKEN_NOT_PRESENT);
    return entry;
}

bool belongsToToken(const Session& candidate, CK_SLOT_ID slotID) {
    return candidate.slotID == slotID && candidate.generation == module->slots[slotID].generation &&
           module->slots[slotID].token;
}

// A session of a token that is gone answers CKR_DEVICE_REMOVED until the application closes it.
Session& session(CK_SESSION_HANDLE handle) {
    const auto found = module->sessions.find(handle);
    require(found != module->sessions.end(), CKR_SESSION_HANDLE_INVALID);
    refreshSlot(module->slots[found->second.slotID]);
    require(belongsToToken(found->second, found->second.slotID), CKR_DEVICE_REMOVED);
    return found->second;
}

SlotEntry& entryOf(const Session& owner) {
    return module->slots[owner.slotID];
}

// The login of the slot is over: private keys hide and the key operations under way end.
void endLogin(CK_SLOT_ID slotID) {
    module->slots[slotID].loggedIn = false;
    for (auto& [handle, other] : module->sessions) {
        if (other.slotID == slotID) {
            other.sign.reset();
            other.decrypt.reset();
        }
    }
}

// After a failed operation: a token whose card has gone (as the failure says, or as the slot now
// shows) is forgotten, and the operation answers CKR_DEVICE_REMOVED.
void failIfCardGone(SlotEntry& entry, bool cardIsGone) {
    if (!cardIsGone && hasCurrentToken(entry)) return;
    forgetToken(entry);
    throw Failure{CKR_DEVICE_REMOVED};
}

// Runs a card operation of the session's token; a failure because the card left is reported as such.
template <class Function>
auto onCard(const Session& owner, Function operation) {
    SlotEntry& entry = entryOf(owner);
    try {
        if (!entry.session) entry.session.emplace(entry.token->createSession());
        return operation(*entry.session);
    } catch (const TokenError& error) {
        // The card has forgotten the PIN (another program's channel reset it): the login has ended,
        // so sessions say so and the application's next C_Login verifies the PIN again.
        if (error.code() == TokenErrorCode::authenticationNeeded) endLogin(owner.slotID);
        throw;
    } catch (const card::TransmissionError& error) {
        // The reader service may not have told the slot yet that the card went; the failure says so.
        failIfCardGone(entry, error.cardIsGone());
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        failIfCardGone(entry, false);
        throw;
    }
}

const Object& object(const Session& owner, CK_OBJECT_HANDLE handle, CK_RV invalid) {
    require((handle >> 16) == owner.slotID + 1, invalid);
    const auto index = static_cast<std::size_t>(handle & 0xFFFF);
    const auto& objects = entryOf(owner).objects;
    require(index >= 1 && index <= objects.size(), invalid);
    return objects[index - 1];
}

bool visible(const SlotEntry& entry, const Object& candidate) {
    // Private objects show only after login.
    return candidate.objectClass != CKO_PRIVATE_KEY || entry.loggedIn;
}

// The private key `handle` of a logged-in session, usable for what `permitted` says.
const Object& usableKey(const Session& owner, CK_OBJECT_HANDLE handle, bool Object::*permitted) {
    require(entryOf(owner).loggedIn, CKR_USER_NOT_LOGGED_IN);
    const Object& key = object(owner, handle, CKR_KEY_HANDLE_INVALID);
    require(key.objectClass == CKO_PRIVATE_KEY, CKR_KEY_TYPE_INCONSISTENT);
    require(key.*permitted, CKR_KEY_FUNCTION_NOT_PERMITTED);
    return key;
}

// The size-then-fill protocol for an output buffer; false when only the size was asked or the buffer
// is too small (then `rv` says which).
bool outputFits(CK_BYTE_PTR output, CK_ULONG_PTR outputLength, std::size_t needed, CK_RV& rv) {
    const bool fits = output && *outputLength >= needed;
    rv = output && !fits ? CKR_BUFFER_TOO_SMALL : CKR_OK;
    if (!fits) *outputLength = needed;
    return fits;
}

void copyOut(const Bytes& value, CK_BYTE_PTR output, CK_ULONG_PTR outputLength) {
    std::copy(value.begin(), value.end(), output);
    *outputLength = value.size();
}

// C_Sign and C_SignFinal: the signature of what the operation collected, ending the operation unless
// only its size was asked.
CK_RV finishSignature(Session& current, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen) {
    SignOperation& operation = *current.sign;
    const Object& key = object(current, operation.key, CKR_KEY_HANDLE_INVALID);
    CK_RV rv = CKR_OK;
    if (!outputFits(pSignature, pulSignatureLen, static_cast<std::size_t>(key.keySizeBits + 7) / 8, rv)) {
        return rv;
    }
    auto ended = std::move(current.sign);
    current.sign.reset();
    const Bytes block = ended->encoder.block();
    const Bytes signature =
        onCard(current, [&](token::TokenSession& card) { return card.signData(block, key.keyID); });
    require(signature.size() <= *pulSignatureLen, CKR_DEVICE_ERROR);
    copyOut(signature, pSignature, pulSignatureLen);
    return CKR_OK;
}

const CK_FUNCTION_LIST functionList = makeFunctionList();

}  // namespace

void setSlotManagerFactory(SlotManagerFactory factory) {
    const std::lock_guard lock(moduleMutex);
    slotManagerFactory = std::move(factory);
}

}  // namespace lumid::pkcs11

using namespace lumid::pkcs11;

extern "C" {

CK_RV C_Initialize(CK_VOID_PTR pInitArgs) {
    return guarded(
        [&]() -> CK_RV {
            if (pInitArgs) {
                const auto* args = static_cast<const CK_C_INITIALIZE_ARGS*>(pInitArgs);
                require(args->pReserved == nullptr, CKR_ARGUMENTS_BAD);
                const bool anyMutex =
                    args->CreateMutex || args->DestroyMutex || args->LockMutex || args->UnlockMutex;
                const bool allMutex =
                    args->CreateMutex && args->DestroyMutex && args->LockMutex && args->UnlockMutex;
                require(!anyMutex || allMutex, CKR_ARGUMENTS_BAD);
                // The module locks with the operating system's primitives; caller mutexes alone won't do.
                require(!anyMutex || (args->flags & CKF_OS_LOCKING_OK), CKR_CANT_LOCK);
            }
            require(!module, CKR_CRYPTOKI_ALREADY_INITIALIZED);
            auto manager = slotManagerFactory();
            // Without pcscd the module still loads and shows no slots.
            module.emplace();
            module->manager = std::move(manager);
            return CKR_OK;
        },
        false);
}

CK_RV C_Finalize(CK_VOID_PTR pReserved) {
    return guarded([&]() -> CK_RV {
        require(pReserved == nullptr, CKR_ARGUMENTS_BAD);
        module.reset();
        return CKR_OK;
    });
}

CK_RV C_GetInfo(CK_INFO_PTR pInfo) {
    return guarded([&]() -> CK_RV {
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
    if (!ppFunctionList) return CKR_ARGUMENTS_BAD;
    // The standard's table type is not const, but nobody may write to it.
    *ppFunctionList = const_cast<CK_FUNCTION_LIST_PTR>(&functionList);
    return CKR_OK;
}

CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount) {
    return guarded([&]() -> CK_RV {
        require(pulCount != nullptr, CKR_ARGUMENTS_BAD);
        refreshSlots();
        std::vector<CK_SLOT_ID> ids;
        for (CK_SLOT_ID id = 0; id < module->slots.size(); ++id) {
            if (!tokenPresent || module->slots[id].token) ids.push_back(id);
        }
        if (!pSlotList) {
            *pulCount = ids.size();
            return CKR_OK;
        }
        if (*pulCount < ids.size()) {
            *pulCount = ids.size();
            return CKR_BUFFER_TOO_SMALL;
        }
        std::copy(ids.begin(), ids.end(), pSlotList);
        *pulCount = ids.size();
        return CKR_OK;
    });
}

CK_RV C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo) {
    return guarded([&]() -> CK_RV {
        require(pInfo != nullptr, CKR_ARGUMENTS_BAD);
        refreshSlots();
        const SlotEntry& entry = slotEntry(slotID);
        *pInfo = CK_SLOT_INFO{};
        padded(pInfo->slotDescription, entry.readerName);
        padded(pInfo->manufacturerID, "PC/SC");
        pInfo->flags = CKF_REMOVABLE_DEVICE | CKF_HW_SLOT | (entry.token ? CKF_TOKEN_PRESENT : 0);
        return CKR_OK;
    });
}

CK_RV C_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo) {
    return guarded([&]() -> CK_RV {
        require(pInfo != nullptr, CKR_ARGUMENTS_BAD);
        const SlotEntry& entry = tokenEntry(slotID);
        std::string label = "Lumid";
        for (const auto& item : entry.token->keychainItems()) {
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
        padded(pInfo->serialNumber, entry.token->cardInstanceID());
        CK_FLAGS flags =
            CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED | CKF_TOKEN_INITIALIZED | CKF_WRITE_PROTECTED;
        if (entry.triesLeft) {
            if (*entry.triesLeft == 0) {
                flags |= CKF_USER_PIN_LOCKED;
            } else {
                flags |= CKF_USER_PIN_COUNT_LOW;
                if (*entry.triesLeft == 1) flags |= CKF_USER_PIN_FINAL_TRY;
            }
        }
        pInfo->flags = flags;
        pInfo->ulMaxSessionCount = CK_EFFECTIVELY_INFINITE;
        pInfo->ulSessionCount = static_cast<CK_ULONG>(
            std::count_if(module->sessions.begin(), module->sessions.end(),
                          [&](const auto& pair) { return belongsToToken(pair.second, slotID); }));
        pInfo->ulMaxRwSessionCount = CK_EFFECTIVELY_INFINITE;
        pInfo->ulRwSessionCount = 0;
        pInfo->ulMaxPinLen = pinMaxLength;
        pInfo->ulMinPinLen = pinMinLength;
        pInfo->ulTotalPublicMemory = CK_UNAVAILABLE_INFORMATION;
        pInfo->ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION;
        pInfo->ulTotalPrivateMemory = CK_UNAVAILABLE_INFORMATION;
        pInfo->ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
        return CKR_OK;
    });
}

CK_RV C_GetMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount) {
    return guarded([&]() -> CK_RV {
        require(pulCount != nullptr, CKR_ARGUMENTS_BAD);
        tokenEntry(slotID);
        const auto roles = mechanismRoles();
        if (!pMechanismList) {
            *pulCount = roles.size();
            return CKR_OK;
        }
        if (*pulCount < roles.size()) {
            *pulCount = roles.size();
            return CKR_BUFFER_TOO_SMALL;
        }
        std::transform(roles.begin(), roles.end(), pMechanismList,
                       [](const auto& role) { return role.type; });
        *pulCount = roles.size();
        return CKR_OK;
    });
}

CK_RV C_GetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo) {
    return guarded([&]() -> CK_RV {
        require(pInfo != nullptr, CKR_ARGUMENTS_BAD);
        const SlotEntry& entry = tokenEntry(slotID);
        const MechanismRole* role = mechanismRole(type);
        require(role != nullptr, CKR_MECHANISM_INVALID);
        *pInfo = CK_MECHANISM_INFO{};
        // Digests take no key and are made on the host.
        if (role->digests) {
            pInfo->flags = CKF_DIGEST;
            return CKR_OK;
        }
        CK_ULONG minBits = 0;
        CK_ULONG maxBits = 0;
        bool anyDecrypts = false;
        for (const auto& candidate : entry.objects) {
            if (candidate.objectClass != CKO_PRIVATE_KEY) continue;
            const auto bits = static_cast<CK_ULONG>(candidate.keySizeBits);
            minBits = minBits == 0 ? bits : std::min(minBits, bits);
            maxBits = std::max(maxBits, bits);
            anyDecrypts = anyDecrypts || candidate.canDecrypt;
        }
        pInfo->ulMinKeySize = minBits;
        pInfo->ulMaxKeySize = maxBits;
        pInfo->flags =
            CKF_HW | (role->signs ? CKF_SIGN : 0) | (role->deciphers && anyDecrypts ? CKF_DECRYPT : 0);
        return CKR_OK;
    });
}

CK_RV C_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR, CK_NOTIFY,
                    CK_SESSION_HANDLE_PTR phSession) {
    return guarded([&]() -> CK_RV {
        require(phSession != nullptr, CKR_ARGUMENTS_BAD);
        require(flags & CKF_SERIAL_SESSION, CKR_SESSION_PARALLEL_NOT_SUPPORTED);
        const SlotEntry& entry = tokenEntry(slotID);
        // The card's objects cannot be written.
        require(!(flags & CKF_RW_SESSION), CKR_TOKEN_WRITE_PROTECTED);
        const CK_SESSION_HANDLE handle = module->nextSession++;
        Session opened;
        opened.slotID = slotID;
        opened.generation = entry.generation;
        opened.flags = flags;
        module->sessions.emplace(handle, std::move(opened));
        *phSession = handle;
        return CKR_OK;
    });
}

CK_RV C_CloseSession(CK_SESSION_HANDLE hSession) {
    return guarded([&]() -> CK_RV {
        const auto found = module->sessions.find(hSession);
        require(found != module->sessions.end(), CKR_SESSION_HANDLE_INVALID);
        const CK_SLOT_ID slotID = found->second.slotID;
        module->sessions.erase(found);
        const bool last = std::none_of(module->sessions.begin(), module->sessions.end(),
                                       [&](const auto& pair) { return belongsToToken(pair.second, slotID); });
        // The login belongs to the application's sessions: it ends with the last one.
        if (last) {
            module->slots[slotID].loggedIn = false;
            module->slots[slotID].session.reset();
        }
        return CKR_OK;
    });
}

CK_RV C_CloseAllSessions(CK_SLOT_ID slotID) {
    return guarded([&]() -> CK_RV {
        SlotEntry& entry = slotEntry(slotID);
        std::erase_if(module->sessions, [&](const auto& pair) { return pair.second.slotID == slotID; });
        entry.loggedIn = false;
        entry.session.reset();
        return CKR_OK;
    });
}

CK_RV C_GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo) {
    return guarded([&]() -> CK_RV {
        require(pInfo != nullptr, CKR_ARGUMENTS_BAD);
        const Session& current = session(hSession);
        *pInfo = CK_SESSION_INFO{};
        pInfo->slotID = current.slotID;
        pInfo->state = entryOf(current).loggedIn ? CKS_RO_USER_FUNCTIONS : CKS_RO_PUBLIC_SESSION;
        pInfo->flags = current.flags;
        return CKR_OK;
    });
}

CK_RV C_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen) {
    return guarded([&]() -> CK_RV {
        const Session& current = session(hSession);
        // The card has only the holder's PIN.
        require(userType == CKU_USER, CKR_USER_TYPE_INVALID);
        SlotEntry& entry = entryOf(current);
        require(!entry.loggedIn, CKR_USER_ALREADY_LOGGED_IN);
        require(pPin != nullptr, CKR_ARGUMENTS_BAD);
        require(ulPinLen >= pinMinLength && ulPinLen <= pinMaxLength, CKR_PIN_LEN_RANGE);
        // Read in place: the module keeps no copy of the PIN.
        const std::string_view pin(reinterpret_cast<const char*>(pPin), ulPinLen);
        require(std::all_of(pin.begin(), pin.end(), [](char c) { return c >= '0' && c <= '9'; }),
                CKR_PIN_INVALID);
        try {
            onCard(current, [&](lumid::token::TokenSession& card) {
                auto operation = card.beginAuth("PIN");
                operation.setPIN(pin);
                operation.finish();
            });
        } catch (const TokenError& error) {
            if (error.triesLeft()) entry.triesLeft = error.triesLeft();
            throw;
        }
        entry.loggedIn = true;
        entry.triesLeft.reset();
        return CKR_OK;
    });
}

CK_RV C_Logout(CK_SESSION_HANDLE hSession) {
    return guarded([&]() -> CK_RV {
        const Session& current = session(hSession);
        SlotEntry& entry = entryOf(current);
        require(entry.loggedIn, CKR_USER_NOT_LOGGED_IN);
        endLogin(current.slotID);
        // A fresh card channel next time, so the card forgets the verified PIN.
        entry.session.reset();
        return CKR_OK;
    });
}

CK_RV C_FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
    return guarded([&]() -> CK_RV {
        Session& current = session(hSession);
        require(pTemplate != nullptr || ulCount == 0, CKR_ARGUMENTS_BAD);
        require(!current.found, CKR_OPERATION_ACTIVE);
        const SlotEntry& entry = entryOf(current);
        std::vector<CK_OBJECT_HANDLE> matches;
        for (std::size_t index = 0; index < entry.objects.size(); ++index) {
            const Object& candidate = entry.objects[index];
            if (!visible(entry, candidate)) continue;
            const bool matching =
                std::all_of(pTemplate, pTemplate + ulCount, [&](const CK_ATTRIBUTE& wanted) {
                    const auto value = candidate.attributes.find(wanted.type);
                    if (value == candidate.attributes.end() || value->second.size() != wanted.ulValueLen)
                        return false;
                    return value->second.empty() ||
                           (wanted.pValue &&
                            std::memcmp(value->second.data(), wanted.pValue, wanted.ulValueLen) == 0);
                });
            if (matching) matches.push_back(objectHandle(current.slotID, index));
        }
        current.found = std::move(matches);
        current.foundPosition = 0;
        return CKR_OK;
    });
}

CK_RV C_FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount,
                    CK_ULONG_PTR pulObjectCount) {
    return guarded([&]() -> CK_RV {
        Session& current = session(hSession);
        require(phObject != nullptr && pulObjectCount != nullptr, CKR_ARGUMENTS_BAD);
        require(current.found.has_value(), CKR_OPERATION_NOT_INITIALIZED);
        const auto& found = *current.found;
        const std::size_t count =
            std::min<std::size_t>(ulMaxObjectCount, found.size() - current.foundPosition);
        std::copy_n(found.begin() + static_cast<std::ptrdiff_t>(current.foundPosition), count, phObject);
        current.foundPosition += count;
        *pulObjectCount = count;
        return CKR_OK;
    });
}

CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE hSession) {
    return guarded([&]() -> CK_RV {
        Session& current = session(hSession);
        require(current.found.has_value(), CKR_OPERATION_NOT_INITIALIZED);
        current.found.reset();
        return CKR_OK;
    });
}

CK_RV C_GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                          CK_ULONG ulCount) {
    return guarded([&]() -> CK_RV {
        const Session& current = session(hSession);
        require(pTemplate != nullptr || ulCount == 0, CKR_ARGUMENTS_BAD);
        const Object& target = object(current, hObject, CKR_OBJECT_HANDLE_INVALID);
        require(visible(entryOf(current), target), CKR_OBJECT_HANDLE_INVALID);
        CK_RV result = CKR_OK;
        for (CK_ULONG i = 0; i < ulCount; ++i) {
            const auto value = target.attributes.find(pTemplate[i].type);
            const CK_RV rv =
                fillAttribute(pTemplate[i], value == target.attributes.end() ? nullptr : &value->second);
            if (rv != CKR_OK) result = rv;
        }
        return result;
    });
}

CK_RV C_SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    return guarded([&]() -> CK_RV {
        Session& current = session(hSession);
        require(pMechanism != nullptr, CKR_ARGUMENTS_BAD);
        require(!current.sign, CKR_OPERATION_ACTIVE);
        const Object& key = usableKey(current, hKey, &Object::canSign);
        current.sign.emplace(
            SignOperation{hKey, SignatureEncoder(*pMechanism, static_cast<std::size_t>(key.keySizeBits))});
        return CKR_OK;
    });
}

CK_RV C_Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
             CK_ULONG_PTR pulSignatureLen) {
    return guarded([&]() -> CK_RV {
        Session& current = session(hSession);
        require(current.sign.has_value(), CKR_OPERATION_NOT_INITIALIZED);
        if (pulSignatureLen == nullptr || (pData == nullptr && ulDataLen != 0)) {
            current.sign.reset();
            return CKR_ARGUMENTS_BAD;
        }
        // A length query leaves the data out: the whole call is repeated with the buffer.
        if (pSignature) current.sign->encoder.update({pData, ulDataLen});
        return finishSignature(current, pSignature, pulSignatureLen);
    });
}

CK_RV C_SignUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
    return guarded([&]() -> CK_RV {
        Session& current = session(hSession);
        require(current.sign.has_value(), CKR_OPERATION_NOT_INITIALIZED);
        if (pPart == nullptr && ulPartLen != 0) {
            current.sign.reset();
            return CKR_ARGUMENTS_BAD;
        }
        current.sign->encoder.update({pPart, ulPartLen});
        return CKR_OK;
    });
}

CK_RV C_SignFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen) {
    return guarded([&]() -> CK_RV {
        Session& current = session(hSession);
        require(current.sign.has_value(), CKR_OPERATION_NOT_INITIALIZED);
        if (pulSignatureLen == nullptr) {
            current.sign.reset();
            return CKR_ARGUMENTS_BAD;
        }
        return finishSignature(current, pSignature, pulSignatureLen);
    });
}

CK_RV C_DigestInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism) {
    return guarded([&]() -> CK_RV {
        Session& current = session(hSession);
        require(pMechanism != nullptr, CKR_ARGUMENTS_BAD);
        require(!current.digest, CKR_OPERATION_ACTIVE);
        current.digest.emplace(*pMechanism);
        return CKR_OK;
    });
}

CK_RV C_Digest(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pDigest,
               CK_ULONG_PTR pulDigestLen) {
    return guarded([&]() -> CK_RV {
        Session& current = session(hSession);
        require(current.digest.has_value(), CKR_OPERATION_NOT_INITIALIZED);
        if (pulDigestLen == nullptr || (pData == nullptr && ulDataLen != 0)) {
            current.digest.reset();
            return CKR_ARGUMENTS_BAD;
        }
        // Data given in parts is ended by C_DigestFinal alone; the operation goes on.
        require(!current.digest->inParts(), CKR_OPERATION_ACTIVE);
        CK_RV rv = CKR_OK;
        if (!outputFits(pDigest, pulDigestLen, current.digest->size(), rv)) return rv;
        auto ended = std::move(current.digest);
        current.digest.reset();
        copyOut(ended->digest({pData, ulDataLen}), pDigest, pulDigestLen);
        return CKR_OK;
    });
}

CK_RV C_DigestUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
    return guarded([&]() -> CK_RV {
        Session& current = session(hSession);
        require(current.digest.has_value(), CKR_OPERATION_NOT_INITIALIZED);
        if (pPart == nullptr && ulPartLen != 0) {
            current.digest.reset();
            return CKR_ARGUMENTS_BAD;
        }
        current.digest->update({pPart, ulPartLen});
        return CKR_OK;
    });
}

CK_RV C_DigestFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen) {
    return guarded([&]() -> CK_RV {
        Session& current = session(hSession);
        require(current.digest.has_value(), CKR_OPERATION_NOT_INITIALIZED);
        if (pulDigestLen == nullptr) {
            current.digest.reset();
            return CKR_ARGUMENTS_BAD;
        }
        CK_RV rv = CKR_OK;
        if (!outputFits(pDigest, pulDigestLen, current.digest->size(), rv)) return rv;
        auto ended = std::move(current.digest);
        current.digest.reset();
        copyOut(ended->finish(), pDigest, pulDigestLen);
        return CKR_OK;
    });
}

CK_RV C_DecryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    return guarded([&]() -> CK_RV {
        Session& current = session(hSession);
        require(pMechanism != nullptr, CKR_ARGUMENTS_BAD);
        require(!current.decrypt, CKR_OPERATION_ACTIVE);
        const MechanismRole* role = mechanismRole(pMechanism->mechanism);
        require(role != nullptr && role->deciphers, CKR_MECHANISM_INVALID);
        require(pMechanism->ulParameterLen == 0, CKR_MECHANISM_PARAM_INVALID);
        usableKey(current, hKey, &Object::canDecrypt);
        current.decrypt = DecryptOperation{pMechanism->mechanism, hKey};
        return CKR_OK;
    });
}

CK_RV C_Decrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedData, CK_ULONG ulEncryptedDataLen,
                CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen) {
    return guarded([&]() -> CK_RV {
        Session& current = session(hSession);
        require(current.decrypt.has_value(), CKR_OPERATION_NOT_INITIALIZED);
        const DecryptOperation operation = *current.decrypt;
        if (pulDataLen == nullptr || pEncryptedData == nullptr) {
            current.decrypt.reset();
            return CKR_ARGUMENTS_BAD;
        }
        const Object& key = object(current, operation.key, CKR_KEY_HANDLE_INVALID);
        const auto keyBytes = static_cast<std::size_t>(key.keySizeBits + 7) / 8;
        CK_RV rv = CKR_OK;
        // The message is never longer than the key; its exact length is known only after deciphering.
        if (!outputFits(pData, pulDataLen, keyBytes, rv)) return rv;
        current.decrypt.reset();
        require(ulEncryptedDataLen == keyBytes, CKR_ENCRYPTED_DATA_LEN_RANGE);
        const Bytes answer = onCard(current, [&](lumid::token::TokenSession& card) {
            return card.decryptData({pEncryptedData, ulEncryptedDataLen}, key.keyID);
        });
        copyOut(decipheredMessage(operation.mechanism, answer, keyBytes), pData, pulDataLen);
        return CKR_OK;
    });
}

}  // extern "C"
