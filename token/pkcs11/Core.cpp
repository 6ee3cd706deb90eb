/*
 * Checks PKCS #11 requests against slots, sessions and objects before handing the accepted ones to
 * the card or to a digest. A reader's position in the slot vector is its slot ID; sessions and
 * object handles carry that ID and the token's generation, which ties them to the token they were
 * made for. Callers get a Session through session(), which confirms that its token is still there,
 * and pass it on to the other methods. Searches, signing, deciphering and digests start with an
 * init call that fills an optional in the session. Key operations reach the card through onCard.
 * Refusals throw Failure.
 */
#include "Core.hpp"

#include <algorithm>
#include <cstring>

#include "Failure.hpp"
#include "Mechanisms.hpp"
#include "lumid/token/TokenError.hpp"

namespace lumid::pkcs11 {

using token::TokenError;
using token::TokenErrorCode;

namespace {

// Rounds up to whole bytes: 2048 bits give 2055 / 8 = 256, and 2047 bits also give 256.
std::size_t keyBytes(const Object& key) {
    return static_cast<std::size_t>(key.keySizeBits + 7) / 8;
}

// An attribute the object lacks is a mismatch, not an error. Lengths are compared first, so memcmp
// stays inside both buffers. An empty value matches a wanted length of 0 even with a null pointer,
// while a null pointer with a length does not match.
bool matches(const Object& candidate, const CK_ATTRIBUTE& wanted) {
    const auto value = candidate.attributes.find(wanted.type);
    if (value == candidate.attributes.end() || value->second.size() != wanted.ulValueLen) return false;
    return value->second.empty() ||
           (wanted.pValue && std::memcmp(value->second.data(), wanted.pValue, wanted.ulValueLen) == 0);
}

}  // namespace

Core::Core(std::unique_ptr<card::SlotManager> manager) : manager_(std::move(manager)) {}

// Slots are only appended, by reader name, so a reader that goes away keeps its ID and gets it
// back on return. Appending can move the vector's elements: a TokenSlot reference must not be kept
// across a call that refreshes.
void Core::refresh() {
    if (!manager_) return;
    for (const auto& name : manager_->slotNames()) {
        const bool known = std::any_of(slots_.begin(), slots_.end(),
                                       [&](const TokenSlot& slot) { return slot.readerName() == name; });
        if (!known) slots_.emplace_back(name, manager_->slotNamed(name));
    }
    for (auto& slot : slots_) slot.refresh();
}

std::vector<CK_SLOT_ID> Core::slotList(bool tokenPresent) {
    refresh();
    std::vector<CK_SLOT_ID> ids;
    for (CK_SLOT_ID id = 0; id < slots_.size(); ++id) {
        if (!tokenPresent || slots_[id].hasToken()) ids.push_back(id);
    }
    return ids;
}

const TokenSlot& Core::slot(CK_SLOT_ID slotID) {
    refresh();
    require(slotID < slots_.size(), CKR_SLOT_ID_INVALID);
    return slots_[slotID];
}

const TokenSlot& Core::tokenSlot(CK_SLOT_ID slotID) {
    const TokenSlot& found = slot(slotID);
    require(found.hasToken(), CKR_TOKEN_NOT_PRESENT);
    return found;
}

// Does not refresh, so it counts against the slots as last seen.
std::size_t Core::sessionCount(CK_SLOT_ID slotID, CK_FLAGS having) const {
    require(slotID < slots_.size(), CKR_SLOT_ID_INVALID);
    return sessions_.countOf(slotID, slots_[slotID], having);
}

CK_MECHANISM_INFO Core::mechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type) {
    const TokenSlot& found = tokenSlot(slotID);
    const MechanismRole* role = mechanismRole(type);
    require(role != nullptr, CKR_MECHANISM_INVALID);
    CK_MECHANISM_INFO info{};
    // Digests take no key and are made on the host.
    if (role->digests) {
        info.flags = CKF_DIGEST;
        return info;
    }
    bool anyDecrypts = false;
    for (const auto& candidate : found.objects()) {
        if (candidate.objectClass != CKO_PRIVATE_KEY) continue;
        // A minimum of 0 means that no key has been seen yet. Keys of 2048 and 1024 bits end as
        // 1024 to 2048; without private keys both limits stay 0.
        const auto bits = static_cast<CK_ULONG>(candidate.keySizeBits);
        info.ulMinKeySize = info.ulMinKeySize == 0 ? bits : std::min(info.ulMinKeySize, bits);
        info.ulMaxKeySize = std::max(info.ulMaxKeySize, bits);
        anyDecrypts = anyDecrypts || candidate.canDecrypt;
    }
    // Deciphering is announced only if the mechanism can do it and at least one key on this token
    // may, whereas signing depends on the mechanism alone.
    info.flags = CKF_HW | (role->signs ? CKF_SIGN : 0) | (role->deciphers && anyDecrypts ? CKF_DECRYPT : 0);
    return info;
}

CK_SESSION_HANDLE Core::openSession(CK_SLOT_ID slotID, CK_FLAGS flags) {
    require(flags & CKF_SERIAL_SESSION, CKR_SESSION_PARALLEL_NOT_SUPPORTED);
    // tokenSlot has just refreshed the slot, so the session records the generation of the token
    // present now.
    const TokenSlot& found = tokenSlot(slotID);
    // Read-write sessions are taken (OpenSSH opens nothing else); what they may not write, each
    // writing call refuses.
    return sessions_.open(slotID, found.generation(), flags);
}

void Core::closeSession(CK_SESSION_HANDLE handle) {
    // The session leaves the table before the count, so 0 means that it was the last one on this
    // slot.
    const CK_SLOT_ID slotID = sessions_.close(handle);
    // The login belongs to the application's sessions: it ends with the last one.
    if (sessions_.countOf(slotID, slots_[slotID]) == 0) slots_[slotID].logout();
}

void Core::closeAllSessions(CK_SLOT_ID slotID) {
    require(slotID < slots_.size(), CKR_SLOT_ID_INVALID);
    sessions_.closeAll(slotID);
    slots_[slotID].logout();
}

Session& Core::session(CK_SESSION_HANDLE handle) {
    Session& found = sessions_.find(handle);
    // Only the session's own slot is refreshed, which adds no slots and leaves references to the
    // others valid. The check must follow the refresh, or a card change since the last call would
    // go unnoticed.
    TokenSlot& owner = slots_[found.slotID];
    owner.refresh();
    require(SessionTable::belongsTo(found, found.slotID, owner), CKR_DEVICE_REMOVED);
    return found;
}

CK_SESSION_INFO Core::sessionInfo(const Session& session) const {
    CK_SESSION_INFO info{};
    info.slotID = session.slotID;
    // Login is a state of the slot, not of the session, so it shows in all sessions on that slot
    // at once.
    const bool user = slotOf(session).loggedIn();
    if (session.flags & CKF_RW_SESSION) {
        info.state = user ? CKS_RW_USER_FUNCTIONS : CKS_RW_PUBLIC_SESSION;
    } else {
        info.state = user ? CKS_RO_USER_FUNCTIONS : CKS_RO_PUBLIC_SESSION;
    }
    info.flags = session.flags;
    return info;
}

TokenSlot& Core::slotOf(const Session& session) {
    return slots_[session.slotID];
}

const TokenSlot& Core::slotOf(const Session& session) const {
    return slots_[session.slotID];
}

void Core::login(const Session& session, CK_USER_TYPE userType, std::optional<std::string_view> given) {
    // The card has only the holder's PIN.
    require(userType == CKU_USER, CKR_USER_TYPE_INVALID);
    TokenSlot& owner = slotOf(session);
    require(!owner.loggedIn(), CKR_USER_ALREADY_LOGGED_IN);
    require(given.has_value(), CKR_ARGUMENTS_BAD);
    const std::string_view pin = *given;
    // Length and digits are checked here so that a malformed PIN is refused before the card is
    // asked to verify it.
    require(pin.size() >= TokenSlot::pinMinLength && pin.size() <= TokenSlot::pinMaxLength,
            CKR_PIN_LEN_RANGE);
    require(std::all_of(pin.begin(), pin.end(), [](char c) { return c >= '0' && c <= '9'; }),
            CKR_PIN_INVALID);
    owner.login(pin);
}

void Core::logout(const Session& session) {
    TokenSlot& owner = slotOf(session);
    require(owner.loggedIn(), CKR_USER_NOT_LOGGED_IN);
    // Signing and deciphering under way in any session of the slot rest on the login, so they end
    // with it.
    sessions_.endKeyOperations(session.slotID);
    owner.logout();
}

void Core::onCard(const Session& session, const std::function<void(token::TokenSession&)>& operation) {
    try {
        slotOf(session).onCard(operation);
    } catch (const TokenError& error) {
        // The card no longer accepts the login, so the slot's pending key operations end here as
        // well. The error still goes on to the caller.
        if (error.code() == TokenErrorCode::authenticationNeeded) sessions_.endKeyOperations(session.slotID);
        throw;
    }
}

// The caller chooses the error for a bad handle, because the standard separates object handles
// from key handles. The reference outlives the local list, so objects() must keep returning a view
// of storage that the slot holds.
const Object& Core::object(const Session& session, CK_OBJECT_HANDLE handle, CK_RV invalid) const {
    const auto objects = slotOf(session).objects();
    const auto index = ObjectHandles::decode(handle, session.slotID, session.generation, objects.size());
    require(index.has_value(), invalid);
    return objects[*index];
}

const Object& Core::visibleObject(const Session& session, CK_OBJECT_HANDLE handle) const {
    const Object& found = object(session, handle, CKR_OBJECT_HANDLE_INVALID);
    // A hidden object gets the same answer as a nonexistent one, so its existence does not show
    // before login.
    require(slotOf(session).isVisible(found), CKR_OBJECT_HANDLE_INVALID);
    return found;
}

void Core::refuseObjectChange(const Session& session, CK_OBJECT_HANDLE handle, ObjectChange change) const {
    visibleObject(session, handle);
    // All objects are token objects, which a read-only session may not change; a copy could be a
    // session object, so there the session's kind does not decide.
    require(change == ObjectChange::copy || (session.flags & CKF_RW_SESSION), CKR_SESSION_READ_ONLY);
    // The objects say so in CKA_MODIFIABLE, CKA_COPYABLE and CKA_DESTROYABLE.
    throw Failure{CKR_ACTION_PROHIBITED};
}

// The member pointer selects the permission to test, such as canSign or canDecrypt. Login comes
// first, so without it the answer is the same for a good and a bad handle.
const Object& Core::usableKey(const Session& session, CK_OBJECT_HANDLE handle,
                              bool Object::*permitted) const {
    require(slotOf(session).loggedIn(), CKR_USER_NOT_LOGGED_IN);
    const Object& key = object(session, handle, CKR_KEY_HANDLE_INVALID);
    require(key.objectClass == CKO_PRIVATE_KEY, CKR_KEY_TYPE_INCONSISTENT);
    require(key.*permitted, CKR_KEY_FUNCTION_NOT_PERMITTED);
    return key;
}

void Core::findObjectsInit(Session& session, std::span<const CK_ATTRIBUTE> wanted) {
    require(!session.found, CKR_OPERATION_ACTIVE);
    const TokenSlot& owner = slotOf(session);
    const auto objects = owner.objects();
    std::vector<CK_OBJECT_HANDLE> found;
    for (std::size_t index = 0; index < objects.size(); ++index) {
        const Object& candidate = objects[index];
        if (!owner.isVisible(candidate)) continue;
        // An empty template matches every visible object, since all_of is true for an empty range.
        if (std::all_of(wanted.begin(), wanted.end(),
                        [&](const auto& one) { return matches(candidate, one); })) {
            // The handle encodes the position in the full list, not among the matches: if object 1
            // is hidden, objects 0 and 2 keep indexes 0 and 2.
            found.push_back(ObjectHandles::encode(session.slotID, session.generation, index));
        }
    }
    // Stored even when empty, because the optional marks the search as active and a search without
    // hits must still be ended.
    session.found = std::move(found);
    session.foundPosition = 0;
}

std::span<const CK_OBJECT_HANDLE> Core::findObjects(Session& session, std::size_t maxCount) {
    require(session.found.has_value(), CKR_OPERATION_NOT_INITIALIZED);
    // With 5 handles and a maximum of 2, successive calls return 2, 2, 1 and then none. The span
    // points into the session's list and is valid until the search ends.
    const std::span<const CK_OBJECT_HANDLE> rest = std::span(*session.found).subspan(session.foundPosition);
    const auto next = rest.first(std::min(maxCount, rest.size()));
    session.foundPosition += next.size();
    return next;
}

void Core::findObjectsFinal(Session& session) {
    require(session.found.has_value(), CKR_OPERATION_NOT_INITIALIZED);
    session.found.reset();
}

void Core::signInit(Session& session, const CK_MECHANISM& mechanism, CK_OBJECT_HANDLE key) {
    require(!session.sign, CKR_OPERATION_ACTIVE);
    const Object& found = usableKey(session, key, &Object::canSign);
    // The operation keeps the handle rather than a reference, and sign looks the key up again.
    session.sign.emplace(
        SignOperation{key, SignatureEncoder(mechanism, static_cast<std::size_t>(found.keySizeBits))});
}

std::size_t Core::signatureLength(const Session& session, const SignOperation& operation) const {
    return keyBytes(object(session, operation.key, CKR_KEY_HANDLE_INVALID));
}

// Takes the operation by value, so it does not depend on the session's own copy, which onCard may
// end when the card wants a new login.
Bytes Core::sign(const Session& session, SignOperation ended) {
    const Object& key = object(session, ended.key, CKR_KEY_HANDLE_INVALID);
    const Bytes block = ended.encoder.block();
    Bytes signature;
    onCard(session, [&](token::TokenSession& card) { signature = card.signData(block, key.keyID); });
    return signature;
}

void Core::decryptInit(Session& session, const CK_MECHANISM& mechanism, CK_OBJECT_HANDLE key) {
    require(!session.decrypt, CKR_OPERATION_ACTIVE);
    const MechanismRole* role = mechanismRole(mechanism.mechanism);
    require(role != nullptr && role->deciphers, CKR_MECHANISM_INVALID);
    require(mechanism.ulParameterLen == 0, CKR_MECHANISM_PARAM_INVALID);
    usableKey(session, key, &Object::canDecrypt);
    session.decrypt = DecryptOperation{mechanism.mechanism, key};
}

std::size_t Core::decryptedLengthBound(const Session& session, const DecryptOperation& operation) const {
    return keyBytes(object(session, operation.key, CKR_KEY_HANDLE_INVALID));
}

Bytes Core::decrypt(const Session& session, const DecryptOperation& ended, ByteView encrypted) {
    const Object& key = object(session, ended.key, CKR_KEY_HANDLE_INVALID);
    // Raw RSA input must fill the key exactly: a 2048-bit key takes 256 bytes, neither more nor
    // fewer.
    require(encrypted.size() == keyBytes(key), CKR_ENCRYPTED_DATA_LEN_RANGE);
    Bytes answer;
    onCard(session, [&](token::TokenSession& card) { answer = card.decryptData(encrypted, key.keyID); });
    // The card returns the raw RSA result; the message is taken out of it on the host, according
    // to the mechanism chosen at init.
    return decipheredMessage(ended.mechanism, answer, keyBytes(key));
}

void Core::digestInit(Session& session, const CK_MECHANISM& mechanism) {
    require(!session.digest, CKR_OPERATION_ACTIVE);
    // Needs neither login nor key. If the constructor throws, the optional stays empty and a new
    // init is possible.
    session.digest.emplace(mechanism);
}

}  // namespace lumid::pkcs11
