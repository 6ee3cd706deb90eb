/*
 * Keeps the open sessions by handle and packs object handles into one number that can be checked
 * without a lookup table. Sessions record the slot and the token generation they were opened with,
 * and both are compared later to tell whether a session still belongs to the inserted token.
 * Closing and counting work per slot over the same map.
 */
#include "SessionTable.hpp"

#include <algorithm>

#include "TokenSlot.hpp"

namespace lumid::pkcs11 {
namespace {

// index + 1 in the low 16 bits, slot ID + 1 in the next 16, the generation above them.
constexpr unsigned indexBits = 16;
constexpr unsigned slotBits = 16;
constexpr CK_OBJECT_HANDLE fieldMask = 0xFFFF;
static_assert(sizeof(CK_OBJECT_HANDLE) >= 8, "object handles carry the token's generation");

}  // namespace

// Slot 0, generation 1, index 0 gives 0x100010001. Adding one to the index keeps a handle from
// being 0, the invalid handle in PKCS #11.
CK_OBJECT_HANDLE ObjectHandles::encode(CK_SLOT_ID slotID, std::uint64_t generation, std::size_t index) {
    return (static_cast<CK_OBJECT_HANDLE>(generation) << (indexBits + slotBits)) |
           (((slotID + 1) & fieldMask) << indexBits) | ((index + 1) & fieldMask);
}

std::optional<std::size_t> ObjectHandles::decode(CK_OBJECT_HANDLE handle, CK_SLOT_ID slotID,
                                                 std::uint64_t generation, std::size_t objectCount) {
    const std::size_t number = handle & fieldMask;
    // Must come before the subtraction, which would wrap around for 0.
    if (number < 1 || number > objectCount) return std::nullopt;
    // Encoding again and comparing the whole handle checks slot and generation in one step.
    if (handle != encode(slotID, generation, number - 1)) return std::nullopt;
    return number - 1;
}

CK_SESSION_HANDLE SessionTable::open(CK_SLOT_ID slotID, std::uint64_t generation, CK_FLAGS flags) {
    const CK_SESSION_HANDLE handle = next_++;
    Session opened;
    opened.slotID = slotID;
    opened.generation = generation;
    opened.flags = flags;
    sessions_.emplace(handle, std::move(opened));
    return handle;
}

// The reference stays valid while other sessions open or close, but not after this one is closed.
Session& SessionTable::find(CK_SESSION_HANDLE handle) {
    const auto found = sessions_.find(handle);
    require(found != sessions_.end(), CKR_SESSION_HANDLE_INVALID);
    return found->second;
}

CK_SLOT_ID SessionTable::close(CK_SESSION_HANDLE handle) {
    const auto found = sessions_.find(handle);
    require(found != sessions_.end(), CKR_SESSION_HANDLE_INVALID);
    const CK_SLOT_ID slotID = found->second.slotID;
    sessions_.erase(found);
    return slotID;
}

void SessionTable::closeAll(CK_SLOT_ID slotID) {
    std::erase_if(sessions_, [&](const auto& pair) { return pair.second.slotID == slotID; });
}

// With having at 0 the flag test passes for every session of the token.
std::size_t SessionTable::countOf(CK_SLOT_ID slotID, const TokenSlot& slot, CK_FLAGS having) const {
    return static_cast<std::size_t>(std::count_if(sessions_.begin(), sessions_.end(), [&](const auto& pair) {
        return belongsTo(pair.second, slotID, slot) && (pair.second.flags & having) == having;
    }));
}

// An active search or digest is left running, as neither field is touched.
void SessionTable::endKeyOperations(CK_SLOT_ID slotID) noexcept {
    for (auto& [handle, session] : sessions_) {
        if (session.slotID != slotID) continue;
        session.sign.reset();
        session.decrypt.reset();
    }
}

// The generation stays the same after a token is forgotten, until the next one is built, so
// hasToken must be asked too.
bool SessionTable::belongsTo(const Session& session, CK_SLOT_ID slotID, const TokenSlot& slot) noexcept {
    return session.slotID == slotID && slot.hasToken() && session.generation == slot.generation();
}

}  // namespace lumid::pkcs11
