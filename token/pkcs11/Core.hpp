#pragma once

#include <p11-kit/pkcs11.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "Objects.hpp"
#include "SessionTable.hpp"
#include "TokenSlot.hpp"
#include "lumid/base/Bytes.hpp"
#include "lumid/card/Slot.hpp"

namespace lumid::pkcs11 {

// What an application may ask to do with an existing object.
enum class ObjectChange { modify, copy, destroy };

// What the module does between C_Initialize and C_Finalize: the readers as slots, the sessions on
// their tokens and the operations of the sessions. Failures throw Failure, TokenError or the card
// layer's exceptions; the entry points turn them into CK_RV.
class Core final {
public:
    // Without a reader service `manager` is null and there are no slots.
    explicit Core(std::unique_ptr<card::SlotManager> manager);

    // The slots, with or without a token, refreshed from the readers.
    std::vector<CK_SLOT_ID> slotList(bool tokenPresent);
    // CKR_SLOT_ID_INVALID for a slot that is not there.
    const TokenSlot& slot(CK_SLOT_ID slotID);
    // Also CKR_TOKEN_NOT_PRESENT for a slot without a token.
    const TokenSlot& tokenSlot(CK_SLOT_ID slotID);
    // The open sessions of the slot's token whose flags include `having`.
    std::size_t sessionCount(CK_SLOT_ID slotID, CK_FLAGS having = 0) const;
    CK_MECHANISM_INFO mechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type);

    CK_SESSION_HANDLE openSession(CK_SLOT_ID slotID, CK_FLAGS flags);
    void closeSession(CK_SESSION_HANDLE handle);
    void closeAllSessions(CK_SLOT_ID slotID);
    // An open session of a present token; a session whose token is gone answers CKR_DEVICE_REMOVED
    // until the application closes it.
    Session& session(CK_SESSION_HANDLE handle);
    CK_SESSION_INFO sessionInfo(const Session& session) const;

    // `pin` is missing when the application gave none (CKR_ARGUMENTS_BAD after the login's own checks).
    void login(const Session& session, CK_USER_TYPE userType, std::optional<std::string_view> pin);
    void logout(const Session& session);

    // A search over the visible objects whose attributes equal all of `wanted`.
    void findObjectsInit(Session& session, std::span<const CK_ATTRIBUTE> wanted);
    // The next at most `maxCount` handles of the search.
    std::span<const CK_OBJECT_HANDLE> findObjects(Session& session, std::size_t maxCount);
    void findObjectsFinal(Session& session);
    // CKR_OBJECT_HANDLE_INVALID for a handle of another token or a private object before login.
    const Object& visibleObject(const Session& session, CK_OBJECT_HANDLE handle) const;
    // Refuses to change, copy or destroy the object `handle`, with the reason that comes first.
    [[noreturn]] void refuseObjectChange(const Session& session, CK_OBJECT_HANDLE handle,
                                         ObjectChange change) const;

    void signInit(Session& session, const CK_MECHANISM& mechanism, CK_OBJECT_HANDLE key);
    // The length of the signature, known before the card is asked.
    std::size_t signatureLength(const Session& session, const SignOperation& operation) const;
    // The signature of all the data the ended operation collected.
    Bytes sign(const Session& session, SignOperation ended);

    void decryptInit(Session& session, const CK_MECHANISM& mechanism, CK_OBJECT_HANDLE key);
    // The message is never longer than the key; its exact length is known only after deciphering.
    std::size_t decryptedLengthBound(const Session& session, const DecryptOperation& operation) const;
    Bytes decrypt(const Session& session, const DecryptOperation& ended, ByteView encrypted);

    void digestInit(Session& session, const CK_MECHANISM& mechanism);

private:
    void refresh();
    TokenSlot& slotOf(const Session& session);
    const TokenSlot& slotOf(const Session& session) const;
    const Object& object(const Session& session, CK_OBJECT_HANDLE handle, CK_RV invalid) const;
    // The private key `handle` of a logged-in session, usable for what `permitted` says.
    const Object& usableKey(const Session& session, CK_OBJECT_HANDLE handle, bool Object::*permitted) const;
    // Runs a card operation of the session's token; the key operations under way end with the login.
    void onCard(const Session& session, const std::function<void(token::TokenSession&)>& operation);

    std::unique_ptr<card::SlotManager> manager_;
    std::vector<TokenSlot> slots_;  // index = slot ID, stable while initialised
    SessionTable sessions_;
};

}  // namespace lumid::pkcs11
