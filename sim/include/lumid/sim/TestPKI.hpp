#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "lumid/base/Bytes.hpp"
#include "lumid/base/OpenSSL.hpp"

namespace lumid::sim {

// Generating, loading or saving the test PKI failed.
class PKIError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct CertificateValidity {
    std::chrono::sys_seconds notBefore;
    std::chrono::sys_seconds notAfter;

    bool operator==(const CertificateValidity&) const = default;
};

// Validity of the holder certificates when nothing else is asked for: the life of the default
// card's document.
CertificateValidity defaultHolderValidity();

enum class PKIRole { root, intermediate, auth, sign };

// Base name of a role's files in a PKI directory: "root", "intermediate", "auth", "sign".
const char* pkiFileStem(PKIRole role);

// What the holder certificates say. The common names take the card's form: given name, surname,
// the run of digits and "Auth" or "Sign", for example "PETAR PETROVIĆ 123456789 Auth".
struct CertificateHolder {
    std::string givenName = "PETAR";
    std::string surname = "PETROVIĆ";
    std::string number = "123456789";
    std::string serialNumber = "1506985712349";
    CertificateValidity authValidity = defaultHolderValidity();
    CertificateValidity signValidity = defaultHolderValidity();

    // The subject common name of a role's certificate: the CAs have fixed names; in the holder's,
    // empty name parts are left out.
    std::string commonName(PKIRole role) const;

    bool operator==(const CertificateHolder&) const = default;
};

// A root CA, an intermediate CA issued by it, and the holder's "Auth" and "Sign" certificates
// issued by the intermediate, each with its RSA-2048 key. Immutable; copies share the keys.
class TestPKI {
public:
    // Everything new, keys included.
    static TestPKI generate(const CertificateHolder& holder = {});

    // Reuses what `dir` holds and creates the rest, so that separate runs with the same directory
    // agree: the CAs are kept when both load and belong together; a holder key is kept when it
    // loads; a holder certificate is kept when it still names the holder as asked, fits its key and the
    // intermediate, and is issued again otherwise. Writes back what it created (keys with mode
    // 0600). Concurrent callers on one directory are serialised by a lock file.
    static TestPKI loadOrCreate(const std::filesystem::path& dir, const CertificateHolder& holder = {});

    // Same CAs and holder keys, holder certificates issued again for `holder`. Cheap: no key is
    // generated.
    TestPKI withHolder(const CertificateHolder& holder) const;

    // Writes <stem>.pem for every role and <stem>.key (mode 0600) beside it.
    void save(const std::filesystem::path& dir) const;
    // Writes only the certificates: root.pem, intermediate.pem, auth.pem and sign.pem.
    void exportCertificates(const std::filesystem::path& dir) const;

    const CertificateHolder& holder() const;
    // New references to the shared objects.
    openssl::X509Ptr certificate(PKIRole role) const;
    openssl::EVPKeyPtr privateKey(PKIRole role) const;
    Bytes certificateDER(PKIRole role) const;
    std::string certificatePEM(PKIRole role) const;

private:
    struct Material;
    explicit TestPKI(std::shared_ptr<const Material> material);

    std::shared_ptr<const Material> material_;
};

}  // namespace lumid::sim
