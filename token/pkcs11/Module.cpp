// liblumid-pkcs11.so: PC/SC readers as slots, the token framework's token of an inserted card as the
// slot's token. Every entry point takes the module lock and turns every failure into a CK_RV.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <p11-kit/pkcs11.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FunctionList.hpp"
#include "lumid/card/CardCertificate.hpp"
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

// An early return inside a guarded entry point.
struct Failure {
    CK_RV rv;
};

template <std::size_t N>
void padded(unsigned char (&field)[N], std::string_view text) {
    std::memset(field, ' ', N);
    std::memcpy(field, text.data(), std::min(N, text.size()));
}

Bytes ulongBytes(CK_ULONG value) {
    Bytes bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

Bytes boolBytes(bool value) {
    return Bytes{static_cast<unsigned char>(value ? CK_TRUE : CK_FALSE)};
}

Bytes textBytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

struct BNDeleter {
    void operator()(BIGNUM* n) const { BN_free(n); }
};

Bytes bignumBytes(const EVP_PKEY* key, const char* name) {
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &raw) != 1) throw TokenError(TokenErrorCode::corruptedData);
    const std::unique_ptr<BIGNUM, BNDeleter> number(raw);
    Bytes bytes(static_cast<std::size_t>(BN_num_bytes(number.get())));
    BN_bn2bin(number.get(), bytes.data());
    return bytes;
}

template <class Function>
Bytes derField(const Bytes& der, Function field) {
    const unsigned char* cursor = der.data();
    const card::X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    if (!certificate) throw TokenError(TokenErrorCode::corruptedData);
    return field(certificate.get());
}

template <class Item>
Bytes encoded(const Item* item, int (*encode)(const Item*, unsigned char**)) {
    const int length = encode(item, nullptr);
    if (length <= 0) throw TokenError(TokenErrorCode::corruptedData);
    Bytes bytes(static_cast<std::size_t>(length));
    unsigned char* cursor = bytes.data();
    encode(item, &cursor);
    return bytes;
}

// One object the token shows, with every attribute it answers.
struct Object {
    CK_OBJECT_CLASS objectClass = CKO_CERTIFICATE;
    Bytes id;
    std::map<CK_ATTRIBUTE_TYPE, Bytes> attributes;
    int keySizeBits = 0;
};

std::vector<Object> objectsOf(const token::Token& token) {
    std::vector<Object> objects;
    const token::CertificateItem* lastCertificate = nullptr;
    for (const auto& item : token.keychainItems()) {
        if (const auto* certificate = std::get_if<token::CertificateItem>(&item)) {
            lastCertificate = certificate;
            Object object;
            object.objectClass = CKO_CERTIFICATE;
            object.id = certificate->objectID;
            object.attributes = {
                {CKA_CLASS, ulongBytes(CKO_CERTIFICATE)},
                {CKA_TOKEN, boolBytes(true)},
                {CKA_PRIVATE, boolBytes(false)},
                {CKA_MODIFIABLE, boolBytes(false)},
                {CKA_LABEL, textBytes(certificate->label)},
                {CKA_ID, certificate->objectID},
                {CKA_CERTIFICATE_TYPE, ulongBytes(CKC_X_509)},
                {CKA_TRUSTED, boolBytes(false)},
                {CKA_CERTIFICATE_CATEGORY, ulongBytes(0)},
                {CKA_VALUE, certificate->der},
                {CKA_SUBJECT,
                 derField(certificate->der,
                          [](X509* x) { return encoded(X509_get_subject_name(x), i2d_X509_NAME); })},
                {CKA_ISSUER,
                 derField(certificate->der,
                          [](X509* x) { return encoded(X509_get_issuer_name(x), i2d_X509_NAME); })},
                {CKA_SERIAL_NUMBER,
                 derField(certificate->der,
                          [](X509* x) { return encoded(X509_get0_serialNumber(x), i2d_ASN1_INTEGER); })},
            };
            objects.push_back(std::move(object));
            continue;
        }
        const auto& key = std::get<token::KeyItem>(item);
        // The driver lists a key right after the certificate it belongs to.
        if (!lastCertificate) throw TokenError(TokenErrorCode::corruptedData);
        const auto publicPart = [](X509* x, const char* name) {
            const EVP_PKEY* publicKey = X509_get0_pubkey(x);
            if (!publicKey) throw TokenError(TokenErrorCode::corruptedData);
            return bignumBytes(publicKey, name);
        };
        const Bytes modulus =
            derField(lastCertificate->der, [&](X509* x) { return publicPart(x, OSSL_PKEY_PARAM_RSA_N); });
        const Bytes exponent =
            derField(lastCertificate->der, [&](X509* x) { return publicPart(x, OSSL_PKEY_PARAM_RSA_E); });
        const Bytes subject = derField(
            lastCertificate->der, [](X509* x) { return encoded(X509_get_subject_name(x), i2d_X509_NAME); });
        for (const CK_OBJECT_CLASS keyClass : {CKO_PRIVATE_KEY, CKO_PUBLIC_KEY}) {
            const bool isPrivate = keyClass == CKO_PRIVATE_KEY;
            Object object;
            object.objectClass = keyClass;
            object.id = key.objectID;
            object.keySizeBits = key.keySizeBits;
            object.attributes = {
                {CKA_CLASS, ulongBytes(keyClass)},
                {CKA_TOKEN, boolBytes(true)},
                {CKA_PRIVATE, boolBytes(isPrivate)},
                {CKA_MODIFIABLE, boolBytes(false)},
                {CKA_LABEL, textBytes(key.label)},
                {CKA_ID, key.objectID},
                {CKA_KEY_TYPE, ulongBytes(CKK_RSA)},
                {CKA_SUBJECT, subject},
                {CKA_LOCAL, boolBytes(false)},
                {CKA_DERIVE, boolBytes(false)},
                {CKA_MODULUS, modulus},
                {CKA_PUBLIC_EXPONENT, exponent},
                {CKA_MODULUS_BITS, ulongBytes(static_cast<CK_ULONG>(key.keySizeBits))},
            };
            if (isPrivate) {
                object.attributes.insert({
                    {CKA_SIGN, boolBytes(key.canSign)},
                    {CKA_SIGN_RECOVER, boolBytes(false)},
                    {CKA_DECRYPT, boolBytes(key.canDecrypt)},
                    {CKA_UNWRAP, boolBytes(false)},
                    {CKA_SENSITIVE, boolBytes(true)},
                    {CKA_EXTRACTABLE, boolBytes(false)},
                    {CKA_ALWAYS_SENSITIVE, boolBytes(true)},
                    {CKA_NEVER_EXTRACTABLE, boolBytes(true)},
                    {CKA_ALWAYS_AUTHENTICATE, boolBytes(false)},
                });
            } else {
                object.attributes.insert({
                    {CKA_VERIFY, boolBytes(key.canSign)},
                    {CKA_ENCRYPT, boolBytes(key.canDecrypt)},
                    {CKA_WRAP, boolBytes(false)},
                    {CKA_VERIFY_RECOVER, boolBytes(false)},
                });
            }
            objects.push_back(std::move(object));
        }
    }
    return objects;
}

struct SlotEntry {
    std::string readerName;
    std::shared_ptr<card::Slot> slot;
    std::optional<token::Token> token;
    std::optional<token::TokenSession> session;  // one card channel per token: the login lives in it
    std::vector<Object> objects;
    bool loggedIn = false;
    std::optional<int> triesLeft;  // after a failed login
};

struct SignOperation {
    CK_MECHANISM_TYPE mechanism = 0;
    CK_OBJECT_HANDLE key = 0;
};

struct Session {
    CK_SLOT_ID slotID = 0;
    CK_FLAGS flags = 0;
    std::optional<std::vector<CK_OBJECT_HANDLE>> found;  // set while a search is active
    std::size_t foundPosition = 0;
    std::optional<SignOperation> sign;
};

struct Module {
    std::unique_ptr<card::SlotManager> manager;
    std::vector<SlotEntry> slots;  // index = slot ID, stable while initialised
    std::map<CK_SESSION_HANDLE, Session> sessions;
    CK_SESSION_HANDLE nextSession = 1;
};

std::mutex moduleMutex;
std::optional<Module> module;

constexpr std::array<CK_MECHANISM_TYPE, 3> mechanisms = {CKM_RSA_PKCS, CKM_RSA_X_509, CKM_SHA256_RSA_PKCS};

CK_OBJECT_HANDLE objectHandle(CK_SLOT_ID slotID, std::size_t index) {
    return ((slotID + 1) << 16) | (index + 1);
}

CK_RV tokenErrorRV(const TokenError& error) {
    switch (error.code()) {
        case TokenErrorCode::authenticationFailed:
            if (!error.triesLeft()) return CKR_PIN_LEN_RANGE;
            return *error.triesLeft() == 0 ? CKR_PIN_LOCKED : CKR_PIN_INCORRECT;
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

void require(bool condition, CK_RV rv) {
    if (!condition) throw Failure{rv};
}

void forgetToken(SlotEntry& entry) {
    entry.session.reset();
    entry.token.reset();
    entry.objects.clear();
    entry.loggedIn = false;
    entry.triesLeft.reset();
}

void refreshSlots() {
    for (const auto& name : module->manager->slotNames()) {
        const bool known = std::any_of(module->slots.begin(), module->slots.end(),
                                       [&](const SlotEntry& entry) { return entry.readerName == name; });
        if (known) continue;
        SlotEntry entry;
        entry.readerName = name;
        entry.slot = module->manager->slotNamed(name);
        module->slots.push_back(std::move(entry));
    }
    for (std::size_t id = 0; id < module->slots.size(); ++id) {
        SlotEntry& entry = module->slots[id];
        const bool present = entry.slot && entry.slot->state() == card::SlotState::validCard;
        if (!present) {
            if (entry.token) {
                forgetToken(entry);
                std::erase_if(module->sessions, [&](const auto& pair) { return pair.second.slotID == id; });
            }
            continue;
        }
        if (entry.token) continue;  // a token per insertion: polling does not re-read the card
        try {
            entry.token = token::TokenDriver().createToken(entry.slot);
            entry.objects = objectsOf(*entry.token);
            if (entry.objects.size() > maxObjectsPerSlot) throw TokenError(TokenErrorCode::corruptedData);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception&) {
            // A card the driver does not take has no token.
            forgetToken(entry);
        }
    }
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

Session& session(CK_SESSION_HANDLE handle) {
    const auto found = module->sessions.find(handle);
    require(found != module->sessions.end(), CKR_SESSION_HANDLE_INVALID);
    require(module->slots[found->second.slotID].token.has_value(), CKR_DEVICE_REMOVED);
    return found->second;
}

token::TokenSession& tokenSession(SlotEntry& entry) {
    if (!entry.session) entry.session.emplace(entry.token->createSession());
    return *entry.session;
}

const Object& object(const Session& owner, CK_OBJECT_HANDLE handle, CK_RV invalid) {
    require((handle >> 16) == owner.slotID + 1, invalid);
    const auto index = static_cast<std::size_t>(handle & 0xFFFF);
    const auto& objects = module->slots[owner.slotID].objects;
    require(index >= 1 && index <= objects.size(), invalid);
    return objects[index - 1];
}

bool visible(const SlotEntry& entry, const Object& candidate) {
    // Private objects show only after login.
    return candidate.objectClass != CKO_PRIVATE_KEY || entry.loggedIn;
}

// The size-then-fill protocol for one attribute; the caller goes on with the others either way.
CK_RV fillAttribute(CK_ATTRIBUTE& attribute, const Bytes* value) {
    if (!value) {
        attribute.ulValueLen = CK_UNAVAILABLE_INFORMATION;
        return CKR_ATTRIBUTE_TYPE_INVALID;
    }
    if (!attribute.pValue) {
        attribute.ulValueLen = value->size();
        return CKR_OK;
    }
    if (attribute.ulValueLen < value->size()) {
        attribute.ulValueLen = CK_UNAVAILABLE_INFORMATION;
        return CKR_BUFFER_TOO_SMALL;
    }
    if (!value->empty()) std::memcpy(attribute.pValue, value->data(), value->size());
    attribute.ulValueLen = value->size();
    return CKR_OK;
}

// DER of DigestInfo for SHA-256 without the hash.
constexpr std::array<unsigned char, 19> sha256DigestInfo = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60,
                                                            0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
                                                            0x01, 0x05, 0x00, 0x04, 0x20};

Bytes type1Block(const Bytes& payload, std::size_t length) {
    require(payload.size() + 11 <= length, CKR_DATA_LEN_RANGE);
    Bytes block(length, 0xFF);
    block[0] = 0x00;
    block[1] = 0x01;
    block[length - payload.size() - 1] = 0x00;
    std::copy(payload.begin(), payload.end(), block.end() - static_cast<std::ptrdiff_t>(payload.size()));
    return block;
}

Bytes signingBlock(CK_MECHANISM_TYPE mechanism, const Bytes& data, std::size_t length) {
    switch (mechanism) {
        case CKM_RSA_X_509:
            require(data.size() <= length, CKR_DATA_LEN_RANGE);
            return data;
        case CKM_RSA_PKCS:
            return type1Block(data, length);
        case CKM_SHA256_RSA_PKCS: {
            std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
            unsigned int digestLength = 0;
            require(EVP_Digest(data.data(), data.size(), digest.data(), &digestLength, EVP_sha256(),
                               nullptr) == 1,
                    CKR_FUNCTION_FAILED);
            Bytes payload(sha256DigestInfo.begin(), sha256DigestInfo.end());
            payload.insert(payload.end(), digest.begin(), digest.begin() + digestLength);
            return type1Block(payload, length);
        }
        default:
            break;
    }
    throw Failure{CKR_MECHANISM_INVALID};
}

const CK_FUNCTION_LIST functionList = makeFunctionList();

}  // namespace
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
            auto manager = lumid::card::makePCSCSlotManager();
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
        std::vector<CK_SLOT_ID> ids;
        if (module->manager) {
            refreshSlots();
            for (CK_SLOT_ID id = 0; id < module->slots.size(); ++id) {
                if (!tokenPresent || module->slots[id].token) ids.push_back(id);
            }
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
        if (module->manager) refreshSlots();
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
        require(module->manager != nullptr, CKR_SLOT_ID_INVALID);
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
                          [&](const auto& pair) { return pair.second.slotID == slotID; }));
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
        require(module->manager != nullptr, CKR_SLOT_ID_INVALID);
        tokenEntry(slotID);
        if (!pMechanismList) {
            *pulCount = mechanisms.size();
            return CKR_OK;
        }
        if (*pulCount < mechanisms.size()) {
            *pulCount = mechanisms.size();
            return CKR_BUFFER_TOO_SMALL;
        }
        std::copy(mechanisms.begin(), mechanisms.end(), pMechanismList);
        *pulCount = mechanisms.size();
        return CKR_OK;
    });
}

CK_RV C_GetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo) {
    return guarded([&]() -> CK_RV {
        require(pInfo != nullptr, CKR_ARGUMENTS_BAD);
        require(module->manager != nullptr, CKR_SLOT_ID_INVALID);
        const SlotEntry& entry = tokenEntry(slotID);
        require(std::find(mechanisms.begin(), mechanisms.end(), type) != mechanisms.end(),
                CKR_MECHANISM_INVALID);
        CK_ULONG minBits = 0;
        CK_ULONG maxBits = 0;
        for (const auto& candidate : entry.objects) {
            if (candidate.objectClass != CKO_PRIVATE_KEY) continue;
            const auto bits = static_cast<CK_ULONG>(candidate.keySizeBits);
            minBits = minBits == 0 ? bits : std::min(minBits, bits);
            maxBits = std::max(maxBits, bits);
        }
        *pInfo = CK_MECHANISM_INFO{};
        pInfo->ulMinKeySize = minBits;
        pInfo->ulMaxKeySize = maxBits;
        pInfo->flags = CKF_HW | CKF_SIGN;
        return CKR_OK;
    });
}

CK_RV C_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR, CK_NOTIFY,
                    CK_SESSION_HANDLE_PTR phSession) {
    return guarded([&]() -> CK_RV {
        require(phSession != nullptr, CKR_ARGUMENTS_BAD);
        require(flags & CKF_SERIAL_SESSION, CKR_SESSION_PARALLEL_NOT_SUPPORTED);
        require(module->manager != nullptr, CKR_SLOT_ID_INVALID);
        tokenEntry(slotID);
        // The card's objects cannot be written.
        require(!(flags & CKF_RW_SESSION), CKR_TOKEN_WRITE_PROTECTED);
        const CK_SESSION_HANDLE handle = module->nextSession++;
        module->sessions[handle] = Session{slotID, flags, std::nullopt, 0, std::nullopt};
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
                                       [&](const auto& pair) { return pair.second.slotID == slotID; });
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
        pInfo->state = module->slots[current.slotID].loggedIn ? CKS_RO_USER_FUNCTIONS : CKS_RO_PUBLIC_SESSION;
        pInfo->flags = current.flags;
        return CKR_OK;
    });
}

CK_RV C_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen) {
    return guarded([&]() -> CK_RV {
        const Session& current = session(hSession);
        require(userType == CKU_USER, userType == CKU_SO ? CKR_USER_TYPE_INVALID : CKR_USER_TYPE_INVALID);
        SlotEntry& entry = module->slots[current.slotID];
        require(!entry.loggedIn, CKR_USER_ALREADY_LOGGED_IN);
        require(pPin != nullptr, CKR_ARGUMENTS_BAD);
        require(ulPinLen >= pinMinLength && ulPinLen <= pinMaxLength, CKR_PIN_LEN_RANGE);
        // Read in place: the module keeps no copy of the PIN.
        const std::string_view pin(reinterpret_cast<const char*>(pPin), ulPinLen);
        require(std::all_of(pin.begin(), pin.end(), [](char c) { return c >= '0' && c <= '9'; }),
                CKR_PIN_INVALID);
        auto operation = tokenSession(entry).beginAuth("PIN");
        operation.setPIN(pin);
        try {
            operation.finish();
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
        SlotEntry& entry = module->slots[current.slotID];
        require(entry.loggedIn, CKR_USER_NOT_LOGGED_IN);
        entry.loggedIn = false;
        // A fresh card channel next time, so the card forgets the verified PIN.
        entry.session.reset();
        for (auto& [handle, other] : module->sessions) {
            if (other.slotID == current.slotID) other.sign.reset();
        }
        return CKR_OK;
    });
}

CK_RV C_FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
    return guarded([&]() -> CK_RV {
        Session& current = session(hSession);
        require(pTemplate != nullptr || ulCount == 0, CKR_ARGUMENTS_BAD);
        require(!current.found, CKR_OPERATION_ACTIVE);
        const SlotEntry& entry = module->slots[current.slotID];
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
        require(visible(module->slots[current.slotID], target), CKR_OBJECT_HANDLE_INVALID);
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
        require(std::find(mechanisms.begin(), mechanisms.end(), pMechanism->mechanism) != mechanisms.end(),
                CKR_MECHANISM_INVALID);
        require(pMechanism->ulParameterLen == 0, CKR_MECHANISM_PARAM_INVALID);
        const SlotEntry& entry = module->slots[current.slotID];
        require(entry.loggedIn, CKR_USER_NOT_LOGGED_IN);
        const Object& key = object(current, hKey, CKR_KEY_HANDLE_INVALID);
        require(key.objectClass == CKO_PRIVATE_KEY, CKR_KEY_TYPE_INCONSISTENT);
        require(key.attributes.at(CKA_SIGN) == boolBytes(true), CKR_KEY_FUNCTION_NOT_PERMITTED);
        current.sign = SignOperation{pMechanism->mechanism, hKey};
        return CKR_OK;
    });
}

CK_RV C_Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
             CK_ULONG_PTR pulSignatureLen) {
    return guarded([&]() -> CK_RV {
        Session& current = session(hSession);
        require(current.sign.has_value(), CKR_OPERATION_NOT_INITIALIZED);
        const SignOperation operation = *current.sign;
        // Any outcome but a length query ends the operation.
        struct EndOperation {
            Session& owner;
            bool keep = false;
            ~EndOperation() {
                if (!keep) owner.sign.reset();
            }
        } end{current};
        require(pulSignatureLen != nullptr && (pData != nullptr || ulDataLen == 0), CKR_ARGUMENTS_BAD);
        SlotEntry& entry = module->slots[current.slotID];
        require(entry.loggedIn, CKR_USER_NOT_LOGGED_IN);
        const Object& key = object(current, operation.key, CKR_KEY_HANDLE_INVALID);
        const auto length = static_cast<std::size_t>(key.keySizeBits / 8);
        if (!pSignature) {
            end.keep = true;
            *pulSignatureLen = length;
            return CKR_OK;
        }
        if (*pulSignatureLen < length) {
            end.keep = true;
            *pulSignatureLen = length;
            return CKR_BUFFER_TOO_SMALL;
        }
        const Bytes data(pData, pData + ulDataLen);
        const Bytes block = signingBlock(operation.mechanism, data, length);
        const Bytes signature = tokenSession(entry).signData(block, key.id);
        require(signature.size() <= *pulSignatureLen, CKR_DEVICE_ERROR);
        std::copy(signature.begin(), signature.end(), pSignature);
        *pulSignatureLen = signature.size();
        return CKR_OK;
    });
}

}  // extern "C"
