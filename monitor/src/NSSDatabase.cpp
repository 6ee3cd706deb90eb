#include "NSSDatabase.hpp"

#include <cert.h>
#include <nss.h>
#include <pk11pub.h>
#include <prerror.h>
#include <secerr.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <semaphore>
#include <system_error>

namespace lumid::monitor {
namespace {

namespace fs = std::filesystem;

// NSS keeps one set of modules and slots per process, and a second context on the same database adds
// no slot of its own, so one database at a time: the other threads wait. A semaphore rather than a
// mutex because a database may be closed on another thread than the one that opened it.
std::binary_semaphore& openDatabase() {
    static std::binary_semaphore instance{1};
    return instance;
}

// The token name our context gives its database, so that its slot is found even when NSS was already
// initialised by someone else in the process.
constexpr const char* tokenName = "Lumid certificate store";

struct SlotFree {
    void operator()(PK11SlotInfo* slot) const noexcept { PK11_FreeSlot(slot); }
};
using SlotPtr = std::unique_ptr<PK11SlotInfo, SlotFree>;

struct CertificateFree {
    void operator()(CERTCertificate* certificate) const noexcept { CERT_DestroyCertificate(certificate); }
};
using CertificatePtr = std::unique_ptr<CERTCertificate, CertificateFree>;

struct CertificateListFree {
    void operator()(CERTCertList* list) const noexcept { CERT_DestroyCertList(list); }
};
using CertificateListPtr = std::unique_ptr<CERTCertList, CertificateListFree>;

[[noreturn]] void fail(const std::string& what, int code = PR_GetError()) {
    const char* name = PR_ErrorToName(code);
    throw NSSError(what + " (" + (name ? name : std::to_string(code)) + ")", code);
}

SlotPtr databaseSlot() {
    SlotPtr slot(PK11_FindSlotByName(tokenName));
    if (!slot) fail("NSS database slot not found");
    return slot;
}

std::vector<Bytes> certificatesIn(PK11SlotInfo* slot) {
    const CertificateListPtr list(PK11_ListCertsInSlot(slot));
    if (!list) fail("cannot list the certificates");
    std::vector<Bytes> result;
    for (auto* node = CERT_LIST_HEAD(list.get()); !CERT_LIST_END(node, list.get());
         node = CERT_LIST_NEXT(node)) {
        const SECItem& der = node->cert->derCert;
        result.emplace_back(der.data, der.data + der.len);
    }
    return result;
}

// Makes the directory itself 0700 (a database holds the user's keys); missing parents get the usual mode.
std::string makeDirectory(const fs::path& directory) {
    std::error_code error;
    fs::create_directories(directory.parent_path(), error);
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return std::strerror(errno);
    return {};
}

}  // namespace

std::optional<std::string> foreignDatabaseFile(const fs::path& directory) {
    for (const char* name : {"cert9.db", "key4.db", "pkcs11.txt"}) {
        const fs::path file = directory / name;
        struct stat status {};
        if (::lstat(file.c_str(), &status) != 0) {
            if (errno == ENOENT) continue;
            return file.string() + ": " + std::strerror(errno);
        }
        if (!S_ISREG(status.st_mode)) return file.string() + " nije obična datoteka";
        if (status.st_uid != ::geteuid()) return file.string() + " pripada drugom korisniku";
    }
    return std::nullopt;
}

NSSDatabase::NSSDatabase(const fs::path& directory) {
    if (directory.empty()) fail("no database directory", SEC_ERROR_INVALID_ARGS);
    if (const auto foreign = foreignDatabaseFile(directory)) fail(*foreign, SEC_ERROR_BAD_DATABASE);
    openDatabase().acquire();
    try {
        const std::string directoryProblem = makeDirectory(directory);
        NSSInitParameters parameters{};
        parameters.length = sizeof parameters;
        parameters.dbTokenDescription = const_cast<char*>(tokenName);
        // The database's own module list is not read: it may name PKCS#11 modules (ours among them)
        // that have no business in this process.
        context_ = NSS_InitContext(("sql:" + directory.string()).c_str(), "", "", "", &parameters,
                                   NSS_INIT_NOMODDB | NSS_INIT_NOROOTINIT);
        if (!context_) {
            fail("cannot open the NSS database " + directory.string() +
                 (directoryProblem.empty() ? "" : ": " + directoryProblem));
        }
        const SlotPtr slot = databaseSlot();
        // A new database gets the empty password, as certutil -N --empty-password and Chromium give it.
        if (PK11_NeedUserInit(slot.get()) && PK11_InitPin(slot.get(), nullptr, "") != SECSuccess) {
            fail("cannot initialise the NSS database " + directory.string());
        }
    } catch (...) {
        if (context_) NSS_ShutdownContext(context_);
        openDatabase().release();
        throw;
    }
}

NSSDatabase::~NSSDatabase() {
    NSS_ShutdownContext(context_);
    openDatabase().release();
}

bool NSSDatabase::addCertificate(const Bytes& der, const std::string& nickname) {
    const SlotPtr slot = databaseSlot();
    const auto present = certificatesIn(slot.get());
    if (std::find(present.begin(), present.end(), der) != present.end()) return false;
    SECItem item{siDERCertBuffer, const_cast<unsigned char*>(der.data()),
                 static_cast<unsigned int>(der.size())};
    const CertificatePtr certificate(
        CERT_NewTempCertificate(CERT_GetDefaultCertDB(), &item, nullptr, PR_FALSE, PR_TRUE));
    if (!certificate) fail("not a certificate");
    if (PK11_ImportCert(slot.get(), certificate.get(), CK_INVALID_HANDLE, nickname.c_str(), PR_FALSE) !=
        SECSuccess) {
        fail("cannot add the certificate " + nickname);
    }
    return true;
}

std::vector<Bytes> NSSDatabase::certificates() const {
    return certificatesIn(databaseSlot().get());
}

}  // namespace lumid::monitor
