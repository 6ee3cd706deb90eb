#pragma once

#include <p11-kit/pkcs11.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "lumid/base/Bytes.hpp"

// The PKCS#11 modules p11-kit has registered, used the way browsers use them: loaded through p11-kit,
// tokens found by slot, objects by attributes.
namespace lumid::monitor::p11kit {

// A PKCS#11 call that did not return CKR_OK.
class CallFailed final : public std::runtime_error {
public:
    explicit CallFailed(CK_RV rv);
    CK_RV rv() const noexcept { return rv_; }

private:
    CK_RV rv_;
};

// Throws CallFailed unless `rv` is CKR_OK.
void check(CK_RV rv);

// The name of a return value ("CKR_PIN_INCORRECT"); "CKR_VENDOR_DEFINED" for a vendor's own code and
// "nepoznata greška" for a code the standard does not define.
std::string returnValueName(CK_RV rv);

// The files p11-kit reads the module registrations from, as they are now: the system's and the user's
// configuration (pkcs11.conf) and module directories, each file and directory with its identity, size
// and times. Two snapshots differ when a registration was added, removed or changed. A few stat calls.
class Registrations {
public:
    static Registrations now();
    bool operator==(const Registrations&) const = default;

private:
    struct Entry {
        std::string path;
        bool exists = false;
        unsigned long long device = 0, inode = 0, size = 0;
        long long modified = 0, changed = 0;  // nanoseconds
        bool operator==(const Entry&) const = default;
    };
    std::vector<Entry> entries_;
};

// The directories of the system's module registrations.
std::vector<std::filesystem::path> systemModuleDirectories();

// Lumid's module as p11-kit has it registered for this user (the registration named "lumid"), loaded and
// initialised for this object's lifetime; none when it is not registered, not enabled for this program,
// or fails to initialise. Other registered modules are loaded but never initialised: only ours can present
// the card's token, and a module such as OpenSC probes every card it is initialised on, holding the card
// for seconds just when the app reads it.
class Modules {
public:
    Modules();
    ~Modules();
    Modules(const Modules&) = delete;
    Modules& operator=(const Modules&) = delete;

    const std::vector<CK_FUNCTION_LIST*>& initialised() const noexcept { return initialised_; }

    // How many Modules objects exist in the process. p11-kit reads its configuration afresh only when
    // none does.
    static int alive() noexcept;

private:
    // First, so an object counts from before its load until after its release.
    struct Counted {
        Counted() noexcept;
        ~Counted();
        Counted(const Counted&) = delete;
        Counted& operator=(const Counted&) = delete;
    };
    Counted counted_;
    CK_FUNCTION_LIST** loaded_ = nullptr;
    std::vector<CK_FUNCTION_LIST*> initialised_;
};

// A token that a module presents, with its identifier as TokenWatcher lists it.
struct Token {
    CK_FUNCTION_LIST* functions = nullptr;
    CK_SLOT_ID slot = 0;
    std::string id;
};

// The tokens of the initialised modules, module by module and slot by slot. A module or a token that
// cannot be read is left out; never throws anything but std::bad_alloc.
std::vector<Token> tokensOf(const Modules& modules);

// The flags of the token in `slot` (CKF_USER_PIN_COUNT_LOW and the like); nothing when the module
// does not tell them.
std::optional<CK_FLAGS> tokenFlags(CK_FUNCTION_LIST* functions, CK_SLOT_ID slot);

// A read-only session on a token, closed with the object. Every call throws CallFailed.
class Session {
public:
    Session(CK_FUNCTION_LIST* functions, CK_SLOT_ID slot);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The objects of class `objectClass`, in the order the module gives them, optionally only those
    // with this CKA_ID.
    std::vector<CK_OBJECT_HANDLE> find(CK_OBJECT_CLASS objectClass,
                                       const std::optional<Bytes>& id = std::nullopt) const;
    // An attribute's value; nothing when the object has no such attribute or keeps it secret.
    std::optional<Bytes> attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) const;
    // Logs the user in with `pin`, which is read in place and not copied.
    void login(std::string_view pin) const;
    void logout() const noexcept;
    Bytes sign(CK_MECHANISM mechanism, CK_OBJECT_HANDLE key, ByteView data) const;

private:
    CK_FUNCTION_LIST* functions_;
    CK_SESSION_HANDLE handle_ = CK_INVALID_HANDLE;
};

// A login on a session, ended with the object.
class Login {
public:
    Login(const Session& session, std::string_view pin) : session_(session) { session_.login(pin); }
    ~Login() { session_.logout(); }
    Login(const Login&) = delete;
    Login& operator=(const Login&) = delete;

private:
    const Session& session_;
};

}  // namespace lumid::monitor::p11kit
