#pragma once

#include <p11-kit/pkcs11.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <vector>

#include "Digests.hpp"
#include "Failure.hpp"
#include "Mechanisms.hpp"

namespace lumid::pkcs11 {

class TokenSlot;

// Object handles name the slot, the token's generation and the object's index, so a handle kept from
// another slot or an earlier insertion is refused instead of reaching some other object.
struct ObjectHandles {
    static constexpr std::size_t maxPerSlot = 0xFFFF;

    static CK_OBJECT_HANDLE encode(CK_SLOT_ID slotID, std::uint64_t generation, std::size_t index);
    // The object's index, or nothing for a handle of another slot or generation, or out of range.
    static std::optional<std::size_t> decode(CK_OBJECT_HANDLE handle, CK_SLOT_ID slotID,
                                             std::uint64_t generation, std::size_t objectCount);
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
    std::uint64_t generation = 0;  // of the token it was opened on
    CK_FLAGS flags = 0;
    std::optional<std::vector<CK_OBJECT_HANDLE>> found;  // set while a search is active
    std::size_t foundPosition = 0;
    std::optional<SignOperation> sign;
    std::optional<DecryptOperation> decrypt;
    std::optional<DigestOperation> digest;
};

// One entry point's use of a session's operation, which must be active. A call that fails ends the
// operation; one that returns keeps it unless it took it (a length query and a buffer too small leave
// it going for the call with the buffer).
template <class Operation>
class OperationCall final {
public:
    explicit OperationCall(std::optional<Operation>& operation) : operation_(operation) {
        require(operation_.has_value(), CKR_OPERATION_NOT_INITIALIZED);
    }
    ~OperationCall() {
        if (std::uncaught_exceptions() > exceptions_) operation_.reset();
    }
    OperationCall(const OperationCall&) = delete;
    OperationCall& operator=(const OperationCall&) = delete;

    Operation& operator*() const { return *operation_; }
    Operation* operator->() const { return &*operation_; }
    // Ends the operation, handing it over.
    Operation take() {
        Operation taken = std::move(*operation_);
        operation_.reset();
        return taken;
    }

private:
    std::optional<Operation>& operation_;
    int exceptions_ = std::uncaught_exceptions();
};

// The open sessions by handle. Handles are never reused while the module is initialised.
class SessionTable final {
public:
    CK_SESSION_HANDLE open(CK_SLOT_ID slotID, std::uint64_t generation, CK_FLAGS flags);
    // CKR_SESSION_HANDLE_INVALID for a handle that is not open.
    Session& find(CK_SESSION_HANDLE handle);
    // Returns the slot the session was opened on.
    CK_SLOT_ID close(CK_SESSION_HANDLE handle);
    void closeAll(CK_SLOT_ID slotID);
    // The open sessions of the token now in `slot` whose flags include `having`.
    std::size_t countOf(CK_SLOT_ID slotID, const TokenSlot& slot, CK_FLAGS having = 0) const;
    // The login of the slot is over: the key operations under way end.
    void endKeyOperations(CK_SLOT_ID slotID) noexcept;

    // Whether `session` was opened on the token now in `slot`.
    static bool belongsTo(const Session& session, CK_SLOT_ID slotID, const TokenSlot& slot) noexcept;

private:
    std::map<CK_SESSION_HANDLE, Session> sessions_;
    CK_SESSION_HANDLE next_ = 1;
};

}  // namespace lumid::pkcs11
