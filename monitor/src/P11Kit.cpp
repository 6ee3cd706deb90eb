/*
 * Loads the PKCS#11 modules that p11-kit has registered, initialises only the one named "lumid",
 * and talks to its tokens through sessions. The usual path starts with Modules and goes on to
 * tokensOf, which opens a Session on each slot holding a token and derives the token's identifier
 * from its first certificate; a caller then opens its own Session to find objects, read
 * attributes, log in and sign. The function lists handed out belong to p11-kit's loaded modules,
 * so the Modules object must outlive the tokens and sessions made from it. Registrations stands
 * apart: it is a snapshot of the configuration that a caller compares with an earlier one to
 * decide whether to load again.
 */
#include "P11Kit.hpp"

#include <p11-kit/p11-kit.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <utility>

#include "lumid/monitor/TokenWatcher.hpp"
#include "lumid/token/Token.hpp"

namespace lumid::monitor::p11kit {
namespace {

namespace fs = std::filesystem;

// The places of a colon-separated list, without empty ones.
std::vector<fs::path> splitPlaces(std::string_view list) {
    std::vector<fs::path> places;
    // The loop also runs with start at the end of the list, where find gives npos and min turns it
    // into the size. For "a::b" (size 4) the rounds are start 0, end 1, adding "a"; start 2, end
    // 2, an empty part that is skipped; start 3, end 4, adding "b"; then start is 5 and the loop
    // ends.
    for (std::size_t start = 0; start <= list.size();) {
        const std::size_t end = std::min(list.find(':', start), list.size());
        if (end > start) places.emplace_back(list.substr(start, end - start));
        start = end + 1;
    }
    return places;
}

// `lumid-cli register-module` registers our module with p11-kit as "lumid.module".
constexpr std::string_view ourModuleName = "lumid";

struct NamedValue {
    CK_RV rv;
    std::string_view name;
};

// The value and its spelling come from one argument, so they cannot drift apart. An argument used
// with # is not macro-expanded first, which is why CKR_OK gives the text "CKR_OK" and not its
// number.
#define LUMID_CKR(name) \
    NamedValue {        \
        name, #name     \
    }
// The array's size is deduced from the entries, so a new code needs only its own line. The lookup
// is linear, so the order of entries does not matter.
constexpr std::array returnValueNames{
    LUMID_CKR(CKR_OK),
    LUMID_CKR(CKR_CANCEL),
    LUMID_CKR(CKR_HOST_MEMORY),
    LUMID_CKR(CKR_SLOT_ID_INVALID),
    LUMID_CKR(CKR_GENERAL_ERROR),
    LUMID_CKR(CKR_FUNCTION_FAILED),
    LUMID_CKR(CKR_ARGUMENTS_BAD),
    LUMID_CKR(CKR_NO_EVENT),
    LUMID_CKR(CKR_NEED_TO_CREATE_THREADS),
    LUMID_CKR(CKR_CANT_LOCK),
    LUMID_CKR(CKR_ATTRIBUTE_READ_ONLY),
    LUMID_CKR(CKR_ATTRIBUTE_SENSITIVE),
    LUMID_CKR(CKR_ATTRIBUTE_TYPE_INVALID),
    LUMID_CKR(CKR_ATTRIBUTE_VALUE_INVALID),
    LUMID_CKR(CKR_ACTION_PROHIBITED),
    LUMID_CKR(CKR_DATA_INVALID),
    LUMID_CKR(CKR_DATA_LEN_RANGE),
    LUMID_CKR(CKR_DEVICE_ERROR),
    LUMID_CKR(CKR_DEVICE_MEMORY),
    LUMID_CKR(CKR_DEVICE_REMOVED),
    LUMID_CKR(CKR_ENCRYPTED_DATA_INVALID),
    LUMID_CKR(CKR_ENCRYPTED_DATA_LEN_RANGE),
    LUMID_CKR(CKR_FUNCTION_CANCELED),
    LUMID_CKR(CKR_FUNCTION_NOT_PARALLEL),
    LUMID_CKR(CKR_FUNCTION_NOT_SUPPORTED),
    LUMID_CKR(CKR_KEY_HANDLE_INVALID),
    LUMID_CKR(CKR_KEY_SIZE_RANGE),
    LUMID_CKR(CKR_KEY_TYPE_INCONSISTENT),
    LUMID_CKR(CKR_KEY_NOT_NEEDED),
    LUMID_CKR(CKR_KEY_CHANGED),
    LUMID_CKR(CKR_KEY_NEEDED),
    LUMID_CKR(CKR_KEY_INDIGESTIBLE),
    LUMID_CKR(CKR_KEY_FUNCTION_NOT_PERMITTED),
    LUMID_CKR(CKR_KEY_NOT_WRAPPABLE),
    LUMID_CKR(CKR_KEY_UNEXTRACTABLE),
    LUMID_CKR(CKR_MECHANISM_INVALID),
    LUMID_CKR(CKR_MECHANISM_PARAM_INVALID),
    LUMID_CKR(CKR_OBJECT_HANDLE_INVALID),
    LUMID_CKR(CKR_OPERATION_ACTIVE),
    LUMID_CKR(CKR_OPERATION_NOT_INITIALIZED),
    LUMID_CKR(CKR_PIN_INCORRECT),
    LUMID_CKR(CKR_PIN_INVALID),
    LUMID_CKR(CKR_PIN_LEN_RANGE),
    LUMID_CKR(CKR_PIN_EXPIRED),
    LUMID_CKR(CKR_PIN_LOCKED),
    LUMID_CKR(CKR_SESSION_CLOSED),
    LUMID_CKR(CKR_SESSION_COUNT),
    LUMID_CKR(CKR_SESSION_HANDLE_INVALID),
    LUMID_CKR(CKR_SESSION_PARALLEL_NOT_SUPPORTED),
    LUMID_CKR(CKR_SESSION_READ_ONLY),
    LUMID_CKR(CKR_SESSION_EXISTS),
    LUMID_CKR(CKR_SESSION_READ_ONLY_EXISTS),
    LUMID_CKR(CKR_SESSION_READ_WRITE_SO_EXISTS),
    LUMID_CKR(CKR_SIGNATURE_INVALID),
    LUMID_CKR(CKR_SIGNATURE_LEN_RANGE),
    LUMID_CKR(CKR_TEMPLATE_INCOMPLETE),
    LUMID_CKR(CKR_TEMPLATE_INCONSISTENT),
    LUMID_CKR(CKR_TOKEN_NOT_PRESENT),
    LUMID_CKR(CKR_TOKEN_NOT_RECOGNIZED),
    LUMID_CKR(CKR_TOKEN_WRITE_PROTECTED),
    LUMID_CKR(CKR_UNWRAPPING_KEY_HANDLE_INVALID),
    LUMID_CKR(CKR_UNWRAPPING_KEY_SIZE_RANGE),
    LUMID_CKR(CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT),
    LUMID_CKR(CKR_USER_ALREADY_LOGGED_IN),
    LUMID_CKR(CKR_USER_NOT_LOGGED_IN),
    LUMID_CKR(CKR_USER_PIN_NOT_INITIALIZED),
    LUMID_CKR(CKR_USER_TYPE_INVALID),
    LUMID_CKR(CKR_USER_ANOTHER_ALREADY_LOGGED_IN),
    LUMID_CKR(CKR_USER_TOO_MANY_TYPES),
    LUMID_CKR(CKR_WRAPPED_KEY_INVALID),
    LUMID_CKR(CKR_WRAPPED_KEY_LEN_RANGE),
    LUMID_CKR(CKR_WRAPPING_KEY_HANDLE_INVALID),
    LUMID_CKR(CKR_WRAPPING_KEY_SIZE_RANGE),
    LUMID_CKR(CKR_WRAPPING_KEY_TYPE_INCONSISTENT),
    LUMID_CKR(CKR_RANDOM_SEED_NOT_SUPPORTED),
    LUMID_CKR(CKR_RANDOM_NO_RNG),
    LUMID_CKR(CKR_DOMAIN_PARAMS_INVALID),
    LUMID_CKR(CKR_CURVE_NOT_SUPPORTED),
    LUMID_CKR(CKR_BUFFER_TOO_SMALL),
    LUMID_CKR(CKR_SAVED_STATE_INVALID),
    LUMID_CKR(CKR_INFORMATION_SENSITIVE),
    LUMID_CKR(CKR_STATE_UNSAVEABLE),
    LUMID_CKR(CKR_CRYPTOKI_NOT_INITIALIZED),
    LUMID_CKR(CKR_CRYPTOKI_ALREADY_INITIALIZED),
    LUMID_CKR(CKR_MUTEX_BAD),
    LUMID_CKR(CKR_MUTEX_NOT_LOCKED),
    LUMID_CKR(CKR_NEW_PIN_MODE),
    LUMID_CKR(CKR_NEXT_OTP),
    LUMID_CKR(CKR_EXCEEDED_MAX_ITERATIONS),
    LUMID_CKR(CKR_FIPS_SELF_TEST_FAILED),
    LUMID_CKR(CKR_LIBRARY_LOAD_FAILED),
    LUMID_CKR(CKR_PIN_TOO_WEAK),
    LUMID_CKR(CKR_PUBLIC_KEY_INVALID),
    LUMID_CKR(CKR_FUNCTION_REJECTED),
};
#undef LUMID_CKR

// Fills a list through the "ask for the size, then fill" protocol; the size may grow in between.
template <class Item, class Call>
std::vector<Item> listed(Call call) {
    // If the first call says 2 slots and a third token appears before the second call, that call
    // returns CKR_BUFFER_TOO_SMALL and the round starts again with a fresh size. If the list has
    // shrunk instead, the final resize drops the unused tail. Any other failure leaves as
    // CallFailed.
    for (;;) {
        CK_ULONG count = 0;
        check(call(nullptr, &count));
        std::vector<Item> items(count);
        const CK_RV rv = call(items.data(), &count);
        if (rv == CKR_BUFFER_TOO_SMALL) continue;
        check(rv);
        items.resize(count);
        return items;
    }
}

std::vector<CK_SLOT_ID> slotsWithToken(CK_FUNCTION_LIST* functions) {
    // CK_TRUE asks only for slots with a token present, so an empty reader gives no slot here.
    return listed<CK_SLOT_ID>(
        [&](CK_SLOT_ID* slots, CK_ULONG* count) { return functions->C_GetSlotList(CK_TRUE, slots, count); });
}

// Our module's token is named after the card: the instance identifier of its first certificate (the
// token's serial number field only holds 16 of its 20 digits).
std::optional<std::string> tokenID(CK_FUNCTION_LIST* functions, CK_SLOT_ID slot) {
    // The certificate is read without a login, so listing tokens costs no PIN. Nothing is returned
    // when there is no certificate or no value to read, and tokensOf then leaves the token out.
    // Only runtime errors are caught here, so std::bad_alloc passes through.
    try {
        const Session session(functions, slot);
        const auto certificates = session.find(CKO_CERTIFICATE);
        if (certificates.empty()) return std::nullopt;
        const auto der = session.attribute(certificates.front(), CKA_VALUE);
        if (!der) return std::nullopt;
        return tokenPrefix() + ":" + token::cardInstanceIDOf(*der);
    } catch (const std::runtime_error&) {
        // A failed call (CallFailed) or a digest OpenSSL could not make.
        return std::nullopt;
    }
}

}  // namespace

// The exception's text is the code's name, such as CKR_PIN_INCORRECT, while the number stays in
// rv() for callers that decide by it.
CallFailed::CallFailed(CK_RV rv) : std::runtime_error(returnValueName(rv)), rv_(rv) {}

void check(CK_RV rv) {
    if (rv != CKR_OK) throw CallFailed(rv);
}

std::string returnValueName(CK_RV rv) {
    const auto found = std::find_if(returnValueNames.begin(), returnValueNames.end(),
                                    [&](const NamedValue& entry) { return entry.rv == rv; });
    if (found != returnValueNames.end()) return std::string(found->name);
    // The standard reserves 0x80000000 and above for vendors, so 0x80000001 gives
    // "CKR_VENDOR_DEFINED", while a lower code that the table lacks gives the Serbian text for an
    // unknown error.
    return rv >= CKR_VENDOR_DEFINED ? "CKR_VENDOR_DEFINED" : "nepoznata greška";
}

namespace {

// Counts live Modules objects through their Counted member. It is atomic because those objects may
// be made and destroyed on different threads.
std::atomic<int> modulesAlive{0};

// Each place once, in order: "pkcs11.conf" and "modules" of a configuration directory, or a module
// directory.
std::vector<fs::path> registrationPlaces() {
    std::vector<fs::path> places;
    // Keeps the first occurrence of a place. With HOME=/home/u and
    // XDG_CONFIG_HOME=/home/u/.config, both variables lead to /home/u/.config/pkcs11, whose two
    // places are then listed once. Paths are compared as written, without resolving links.
    const auto add = [&](const fs::path& place) {
        if (!place.empty() && std::find(places.begin(), places.end(), place) == places.end())
            places.push_back(place);
    };
    const auto addConfiguration = [&](const fs::path& directory) {
        add(directory / "pkcs11.conf");
        add(directory / "modules");
    };
    for (const auto& part : splitPlaces(LUMID_P11KIT_SYSTEM_PLACES)) {
        // The last component decides: "/etc/pkcs11" stands for a configuration directory and gives
        // its pkcs11.conf and modules, while "/usr/share/p11-kit/modules" is taken as a module
        // directory itself. A trailing slash would make the filename empty, so the list has to be
        // written without one.
        if (part.filename() == "pkcs11") {
            addConfiguration(part);
        } else {
            add(part);
        }
    }
    // The user's own, under XDG_CONFIG_HOME when it is set, else under ~/.config; both are looked at,
    // which costs a reload at most.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config)
        addConfiguration(fs::path(config) / "pkcs11");
    // An empty variable counts as unset; otherwise the place would be the relative path
    // .config/pkcs11, looked up in the working directory.
    if (const char* home = std::getenv("HOME"); home && *home)
        addConfiguration(fs::path(home) / ".config" / "pkcs11");
    return places;
}

}  // namespace

std::vector<fs::path> systemModuleDirectories() {
    std::vector<fs::path> directories;
    for (const auto& part : splitPlaces(LUMID_P11KIT_SYSTEM_PLACES)) {
        // Reads the list by the same rule as registrationPlaces, but gives directories only: no
        // pkcs11.conf, none of the user's places, and duplicates are kept.
        directories.push_back(part.filename() == "pkcs11" ? part / "modules" : part);
    }
    return directories;
}

Registrations Registrations::now() {
    Registrations snapshot;
    // Records one path and tells whether it is a directory to look into. A missing path gets an
    // entry too, with exists false, so that its later creation makes the snapshots differ.
    const auto add = [&](const fs::path& path) {
        Entry entry{path.string()};
        struct stat status {};
        // stat follows symbolic links, so a linked registration is compared by its target, and a
        // dangling link counts as missing.
        if (::stat(path.c_str(), &status) == 0) {
            entry.exists = true;
            entry.device = status.st_dev;
            entry.inode = status.st_ino;
            entry.size = static_cast<unsigned long long>(status.st_size);
            entry.modified = status.st_mtim.tv_sec * 1'000'000'000LL + status.st_mtim.tv_nsec;
            // The change time also catches an edit that keeps the size and puts the old
            // modification time back.
            entry.changed = status.st_ctim.tv_sec * 1'000'000'000LL + status.st_ctim.tv_nsec;
        }
        const bool directory = entry.exists && S_ISDIR(status.st_mode);
        snapshot.entries_.push_back(std::move(entry));
        return directory;
    };
    for (const auto& place : registrationPlaces()) {
        if (!add(place)) continue;
        std::error_code error;
        std::vector<fs::path> files;
        // With the error code, a directory that cannot be opened gives no files instead of an
        // exception.
        for (const auto& file : fs::directory_iterator(place, error)) files.push_back(file.path());
        // The order of a directory listing is unspecified, and snapshots are compared entry by
        // entry, so without the sort two equal states could look different.
        std::sort(files.begin(), files.end());
        for (const auto& file : files) add(file);
    }
    return snapshot;
}

// Counting in a member rather than in the body of Modules gives the count back even when the
// Modules constructor throws, since ~Modules does not run then but the members already built are
// destroyed.
Modules::Counted::Counted() noexcept {
    ++modulesAlive;
}

Modules::Counted::~Counted() {
    --modulesAlive;
}

Modules::Modules() : loaded_(p11_kit_modules_load(nullptr, 0)) {
    // A failed load leaves no modules, and tokensOf then returns an empty list.
    if (!loaded_) return;
    for (CK_FUNCTION_LIST** module = loaded_; *module; ++module) {
        // p11-kit hands over an allocated string that the caller must free.
        const std::unique_ptr<char, decltype(&std::free)> name(p11_kit_module_get_name(*module), &std::free);
        if (!name || name.get() != ourModuleName) continue;
        // A module that fails to initialise is left out, which also keeps the destructor from
        // finalising it.
        if (p11_kit_module_initialize(*module) == CKR_OK) initialised_.push_back(*module);
    }
}

Modules::~Modules() {
    // Finalising comes before the release, because the function lists may not be used once they
    // are released.
    for (CK_FUNCTION_LIST* module : initialised_) p11_kit_module_finalize(module);
    if (loaded_) p11_kit_modules_release(loaded_);
}

int Modules::alive() noexcept {
    return modulesAlive;
}

std::vector<Token> tokensOf(const Modules& modules) {
    std::vector<Token> tokens;
    for (CK_FUNCTION_LIST* functions : modules.initialised()) {
        std::vector<CK_SLOT_ID> slots;
        try {
            slots = slotsWithToken(functions);
        } catch (const CallFailed&) {
            // One module that cannot list its slots does not hide the tokens of the others.
            continue;
        }
        for (const CK_SLOT_ID slot : slots) {
            if (auto id = tokenID(functions, slot)) tokens.push_back(Token{functions, slot, std::move(*id)});
        }
    }
    return tokens;
}

std::optional<CK_FLAGS> tokenFlags(CK_FUNCTION_LIST* functions, CK_SLOT_ID slot) {
    CK_TOKEN_INFO info{};
    if (functions->C_GetTokenInfo(slot, &info) != CKR_OK) return std::nullopt;
    return info.flags;
}

Session::Session(CK_FUNCTION_LIST* functions, CK_SLOT_ID slot) : functions_(functions) {
    // Without CKF_RW_SESSION the session is read-only; CKF_SERIAL_SESSION is required by the
    // standard. When the call fails the constructor throws, so the destructor does not run and no
    // invalid handle is closed.
    check(functions_->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &handle_));
}

Session::~Session() {
    functions_->C_CloseSession(handle_);
}

std::vector<CK_OBJECT_HANDLE> Session::find(CK_OBJECT_CLASS objectClass,
                                            const std::optional<Bytes>& id) const {
    // The template holds pointers to the parameters, not copies, so both must live until
    // C_FindObjectsInit returns. An object has to match both attributes when an identifier is
    // given.
    std::vector<CK_ATTRIBUTE> match{{CKA_CLASS, &objectClass, sizeof objectClass}};
    if (id) match.push_back({CKA_ID, const_cast<std::uint8_t*>(id->data()), id->size()});
    check(functions_->C_FindObjectsInit(handle_, match.data(), match.size()));
    std::vector<CK_OBJECT_HANDLE> objects;
    CK_RV rv = CKR_OK;
    for (;;) {
        // Objects come in batches of up to 16 until a call gives none: 20 objects take three
        // calls, giving 16, 4 and 0.
        std::array<CK_OBJECT_HANDLE, 16> batch{};
        CK_ULONG count = 0;
        rv = functions_->C_FindObjects(handle_, batch.data(), batch.size(), &count);
        if (rv != CKR_OK || count == 0) break;
        objects.insert(objects.end(), batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(count));
    }
    // The search ends either way, so that the session can start the next one.
    const CK_RV finished = functions_->C_FindObjectsFinal(handle_);
    // The search's own error goes first; an error in ending it is reported only when the search
    // succeeded.
    check(rv);
    check(finished);
    return objects;
}

std::optional<Bytes> Session::attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) const {
    CK_ATTRIBUTE query{type, nullptr, 0};
    // With a null buffer this call only asks for the length.
    CK_RV rv = functions_->C_GetAttributeValue(handle_, object, &query, 1);
    if (rv == CKR_ATTRIBUTE_TYPE_INVALID || rv == CKR_ATTRIBUTE_SENSITIVE) return std::nullopt;
    check(rv);
    // The module can mark a value as unavailable through this special length, the largest
    // CK_ULONG, which must not reach the allocation below.
    if (query.ulValueLen == CK_UNAVAILABLE_INFORMATION) return std::nullopt;
    Bytes value(query.ulValueLen);
    query.pValue = value.data();
    // ulValueLen still holds the length from the first call and now states the buffer's size. The
    // call overwrites it with the bytes written, to which the value is then cut.
    check(functions_->C_GetAttributeValue(handle_, object, &query, 1));
    value.resize(query.ulValueLen);
    return value;
}

void Session::login(std::string_view pin) const {
    // The module reads the PIN where it is; the standard's pointer type is not const.
    auto* text = reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(pin.data()));
    // The length goes along with the pointer, so the PIN needs no terminating zero.
    check(functions_->C_Login(handle_, CKU_USER, text, pin.size()));
}

void Session::logout() const noexcept {
    // The result is dropped because Login calls this from its destructor, where nothing may be
    // thrown.
    functions_->C_Logout(handle_);
}

Bytes Session::sign(CK_MECHANISM mechanism, CK_OBJECT_HANDLE key, ByteView data) const {
    check(functions_->C_SignInit(handle_, &mechanism, key));
    auto* input = const_cast<std::uint8_t*>(data.data());
    CK_ULONG length = 0;
    // A call with a null signature buffer only asks for the length and does not end the operation,
    // so the second C_Sign goes on under the same C_SignInit. The length told here may be more
    // than the signature needs, hence the resize at the end.
    check(functions_->C_Sign(handle_, input, data.size(), nullptr, &length));
    Bytes signature(length);
    check(functions_->C_Sign(handle_, input, data.size(), signature.data(), &length));
    signature.resize(length);
    return signature;
}

}  // namespace lumid::monitor::p11kit
