// The PKCS#11 module's entry points called in an order, with arguments and buffer sizes, that the input
// chooses, over a fresh virtual card in an in-process reader: what an application may do to the module.

#include <p11-kit/pkcs11.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Module.hpp"
#include "support/FuzzInput.hpp"
#include "lumid/base/Bytes.hpp"
#include "lumid/sim/CardProfile.hpp"
#include "lumid/sim/SimulatedSlot.hpp"
#include "lumid/sim/TestPKI.hpp"
#include "lumid/sim/VirtualCard.hpp"

namespace {

using lumid::Bytes;
using lumid::fuzz::FuzzInput;

// Everything the calls of one run point into lives here until the run ends.
class Caller final {
public:
    // Keeps a reference to the input and does not copy it, so each call continues where the last
    // one stopped reading; the input has to outlive the Caller.
    Caller(CK_FUNCTION_LIST_PTR p11, FuzzInput& input) : p11_(p11), input_(input) {}

    void call();

private:
    CK_SLOT_ID slot() { return input_.byte() % 3; }
    // A handle seen earlier in the run, or any number.
    CK_ULONG handle(const std::vector<CK_ULONG>& seen) {
        // With two handles seen, byte 1 picks the second one and byte 5 gives the number 5 - 2 =
        // 3. The subtraction cannot wrap, because it is reached only when choice is at least the
        // size. With nothing seen yet, the byte itself is the handle.
        const std::uint8_t choice = input_.byte();
        return choice < seen.size() ? seen[choice] : choice - seen.size();
    }
    CK_SESSION_HANDLE session() { return handle(sessions_); }
    // A buffer of up to 1020 bytes, or none at all (a length query).
    CK_BYTE_PTR buffer(CK_ULONG& length) {
        // The byte counts units of four: 3 gives 12 bytes and 255 gives 1020. The storage has
        // exactly the length reported to the module, so a memory checker can notice a write past
        // it.
        const std::size_t size = input_.byte() * std::size_t{4};
        length = size;
        if (size == 0) return nullptr;
        // When buffers_ grows, the Bytes objects move but their heap storage does not, so pointers
        // handed out earlier stay valid. A type that kept short contents inside the object would
        // break this.
        return buffers_.emplace_back(size).data();
    }
    // Data the module reads.
    CK_BYTE_PTR data(CK_ULONG& length) {
        // Asks for at most 2047 bytes: a word of 5000 gives 5000 - 2 * 2048 = 904. The length is
        // taken from what was actually returned, not from what was asked for.
        const auto bytes = input_.bytes(input_.word() % 2048);
        length = bytes.size();
        return buffers_.emplace_back(bytes.begin(), bytes.end()).data();
    }
    // An odd byte adds a parameter, which lives in buffers_; an even one leaves the pointer null
    // and the length 0. The struct itself is returned by value, so callers keep it in a local
    // while they pass its address.
    CK_MECHANISM mechanism() {
        CK_MECHANISM result{input_.word(), nullptr, 0};
        if (input_.byte() % 2 != 0) result.pParameter = data(result.ulParameterLen);
        return result;
    }
    // A template of up to three attributes, each with a value or only a length to fill.
    std::vector<CK_ATTRIBUTE>& attributes(bool withValues) {
        // The reference holds until the next call of attributes(), which may move the lists.
        // Filling the list only grows buffers_, so it stays valid in the loop and for the one
        // module call that uses it.
        auto& list = templates_.emplace_back();
        for (int i = input_.byte() % 4; i > 0; --i) {
            CK_ATTRIBUTE attribute{input_.word(), nullptr, 0};
            // A search template needs values to compare with. When reading attributes, the module
            // fills the buffer instead, and a null one with length 0 asks only for the length.
            attribute.pValue = withValues ? data(attribute.ulValueLen) : buffer(attribute.ulValueLen);
            list.push_back(attribute);
        }
        return list;
    }

    CK_FUNCTION_LIST_PTR p11_;
    FuzzInput& input_;
    // Handles are never taken out when a session closes, so later calls also try closed ones.
    std::vector<CK_ULONG> sessions_;
    // Collected from every successful search of the run, whichever session made it, so an object
    // may be used through a different session.
    std::vector<CK_ULONG> objects_;
    std::vector<Bytes> buffers_;
    std::vector<std::vector<CK_ATTRIBUTE>> templates_;
};

void Caller::call() {
    CK_ULONG length = 0;
    // Values 0 to 22 have a case and only 23 reaches the default, so a new case 23 needs a larger
    // modulus to keep C_GetInfo reachable. Renumbering the cases changes what saved inputs do.
    switch (input_.byte() % 24) {
        case 0: {
            CK_SESSION_HANDLE opened = CK_INVALID_HANDLE;
            // PKCS#11 requires CKF_SERIAL_SESSION on every open, so only the read-write flag is
            // left to the input.
            const CK_FLAGS flags = CKF_SERIAL_SESSION | (input_.byte() % 2 != 0 ? CKF_RW_SESSION : 0);
            if (p11_->C_OpenSession(slot(), flags, nullptr, nullptr, &opened) == CKR_OK) sessions_.push_back(opened);
            break;
        }
        case 1:
            p11_->C_CloseSession(session());
            break;
        case 2:
            p11_->C_CloseAllSessions(slot());
            break;
        case 3: {
            // Zero entries become a null pointer, which asks for the count alone; otherwise count
            // tells the module how many entries fit.
            std::vector<CK_SLOT_ID> slots(input_.byte() % 4);
            CK_ULONG count = slots.size();
            p11_->C_GetSlotList(input_.byte() % 2, slots.empty() ? nullptr : slots.data(), &count);
            break;
        }
        case 4: {
            CK_SLOT_INFO info{};
            p11_->C_GetSlotInfo(slot(), &info);
            CK_TOKEN_INFO token{};
            p11_->C_GetTokenInfo(slot(), &token);
            break;
        }
        case 5: {
            std::vector<CK_MECHANISM_TYPE> types(input_.byte() % 16);
            CK_ULONG count = types.size();
            p11_->C_GetMechanismList(slot(), types.empty() ? nullptr : types.data(), &count);
            CK_MECHANISM_INFO info{};
            p11_->C_GetMechanismInfo(slot(), input_.word(), &info);
            break;
        }
        case 6: {
            // Covers the three standard user types: security officer (0), user (1) and context
            // specific (2).
            const CK_USER_TYPE user = input_.byte() % 3;
            const auto pin = data(length);
            p11_->C_Login(session(), user, pin, length);
            break;
        }
        case 7:
            p11_->C_Logout(session());
            break;
        case 8: {
            // An empty template is passed as null with a count of 0, which in PKCS#11 matches
            // every object the session can see.
            auto& found = attributes(true);
            p11_->C_FindObjectsInit(session(), found.empty() ? nullptr : found.data(), found.size());
            break;
        }
        case 9: {
            std::vector<CK_OBJECT_HANDLE> handles(input_.byte() % 8);
            CK_ULONG count = 0;
            // Only the first count handles were filled in: with room for 5 and a count of 2, two
            // are kept. This relies on the module never reporting more than it was given room for.
            if (p11_->C_FindObjects(session(), handles.data(), handles.size(), &count) == CKR_OK) {
                objects_.insert(objects_.end(), handles.begin(), handles.begin() + static_cast<std::ptrdiff_t>(count));
            }
            break;
        }
        case 10:
            p11_->C_FindObjectsFinal(session());
            break;
        case 11: {
            // Read into locals one by one because C++ does not fix the order in which arguments
            // are evaluated; the same input then gives the same call with any compiler.
            const auto target = session();
            const auto object = handle(objects_);
            auto& asked = attributes(false);
            p11_->C_GetAttributeValue(target, object, asked.empty() ? nullptr : asked.data(), asked.size());
            break;
        }
        case 12: {
            const auto target = session();
            auto chosen = mechanism();
            p11_->C_SignInit(target, &chosen, handle(objects_));
            break;
        }
        case 13: {
            const auto target = session();
            // Separate from length, since this call takes both the size of the message and a
            // pointer to the size of the output buffer, which the module may overwrite.
            CK_ULONG dataLength = 0;
            const auto message = data(dataLength);
            const auto signature = buffer(length);
            p11_->C_Sign(target, message, dataLength, signature, &length);
            break;
        }
        case 14: {
            const auto target = session();
            const auto part = data(length);
            p11_->C_SignUpdate(target, part, length);
            break;
        }
        case 15: {
            const auto target = session();
            const auto signature = buffer(length);
            p11_->C_SignFinal(target, signature, &length);
            break;
        }
        case 16: {
            const auto target = session();
            auto chosen = mechanism();
            p11_->C_DigestInit(target, &chosen);
            break;
        }
        case 17: {
            const auto target = session();
            CK_ULONG dataLength = 0;
            const auto message = data(dataLength);
            const auto digest = buffer(length);
            p11_->C_Digest(target, message, dataLength, digest, &length);
            break;
        }
        case 18: {
            const auto target = session();
            const auto part = data(length);
            p11_->C_DigestUpdate(target, part, length);
            break;
        }
        case 19: {
            const auto target = session();
            const auto digest = buffer(length);
            p11_->C_DigestFinal(target, digest, &length);
            break;
        }
        case 20: {
            const auto target = session();
            auto chosen = mechanism();
            p11_->C_DecryptInit(target, &chosen, handle(objects_));
            break;
        }
        case 21: {
            const auto target = session();
            CK_ULONG dataLength = 0;
            const auto encrypted = data(dataLength);
            const auto plain = buffer(length);
            p11_->C_Decrypt(target, encrypted, dataLength, plain, &length);
            break;
        }
        case 22: {
            CK_SESSION_INFO info{};
            p11_->C_GetSessionInfo(session(), &info);
            break;
        }
        default: {
            CK_INFO info{};
            p11_->C_GetInfo(&info);
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Generated once per process and shared by all runs, while the reader and card are made anew
    // by the factory. Being static, it can be used in the lambda without a capture.
    static const lumid::sim::TestPKI pki = lumid::sim::TestPKI::generate();
    lumid::pkcs11::setSlotManagerFactory([] {
        auto manager = std::make_unique<lumid::sim::SimulatedSlotManager>();
        manager->addReader("Fuzz Reader")
            ->insert(std::make_shared<lumid::sim::VirtualCard>(lumid::sim::CardProfile{}, pki));
        return manager;
    });
    CK_FUNCTION_LIST_PTR p11 = nullptr;
    // A run without a working module would test nothing, so a failed start stops the fuzzer.
    // Initialize and Finalize are not among the calls Caller makes, so the module stays
    // initialized throughout the loop.
    if (C_GetFunctionList(&p11) != CKR_OK || p11->C_Initialize(nullptr) != CKR_OK) __builtin_trap();
    FuzzInput input(data, size);
    Caller caller(p11, input);
    // A bounded number of calls keeps each run short whatever the input.
    for (int calls = 0; calls < 64 && !input.empty(); ++calls) caller.call();
    // Has to succeed whatever the calls left behind, open sessions and unfinished operations
    // included; otherwise the next run's C_Initialize would find the module still initialized. The
    // caller is still in scope here, so its buffers outlive the module's use of them.
    if (p11->C_Finalize(nullptr) != CKR_OK) __builtin_trap();
    return 0;
}
