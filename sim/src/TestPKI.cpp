/*
 * Builds a small test PKI with OpenSSL: a self-signed root, an intermediate below it, and an
 * authentication and a signature certificate for one holder. The material is generated afresh,
 * loaded from a directory with unfit pieces replaced, or reissued for another holder with the same
 * CAs and keys. Work runs from the root down, because a certificate takes its issuer name, key
 * identifier and signature from a finished issuer. A finished TestPKI holds its material as const
 * behind a shared pointer, and the handles it gives out are further references to the same OpenSSL
 * objects.
 */
#include "lumid/sim/TestPKI.hpp"

#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/file.h>

#include <array>
#include <ctime>
#include <initializer_list>
#include <optional>
#include <span>
#include <system_error>
#include <utility>

#include "Files.hpp"
#include "lumid/base/Files.hpp"
#include "lumid/base/UniqueFd.hpp"

namespace lumid::sim {

namespace {

using std::chrono::sys_days;
using std::chrono::sys_seconds;
namespace chrono = std::chrono;

constexpr int keyBits = 2048;
constexpr const char* caOrganisation = "Lumid test";
constexpr std::array holderRoles{PKIRole::auth, PKIRole::sign};
// Its size is also the size of Material::credentials, which is indexed by the numeric value of the
// role, so these values must stay below the number of entries here.
constexpr std::array allRoles{PKIRole::root, PKIRole::intermediate, PKIRole::auth, PKIRole::sign};

// Reports the oldest entry of the thread's OpenSSL error queue and clears the rest, so that a
// later failure is not explained by a stale reason.
[[noreturn]] void fail(const std::string& what) {
    std::string message = what;
    if (const unsigned long code = ERR_get_error(); code != 0) {
        std::array<char, 256> text{};
        ERR_error_string_n(code, text.data(), text.size());
        message += ": ";
        message += text.data();
    }
    ERR_clear_error();
    throw PKIError(message);
}

void check(bool ok, const char* what) {
    if (!ok) fail(what);
}

// Midnight UTC at the start of the date.
sys_seconds at(chrono::year_month_day date) {
    return sys_seconds{sys_days{date}};
}

// The CAs outlive any holder certificate a profile is likely to ask for.
const CertificateValidity rootValidity{at(chrono::year{2020} / 1 / 1), at(chrono::year{2045} / 1 / 1)};
// Lies within the root's period, ending in 2040 against 2045, so the root is valid whenever the
// intermediate is.
const CertificateValidity intermediateValidity{at(chrono::year{2020} / 1 / 1),
                                               at(chrono::year{2040} / 1 / 1)};

// A certificate and its private key. Either handle may be empty after loadCredential, so loaded
// ones go through holdsKeyOf before use.
struct Credential {
    openssl::X509Ptr certificate;
    openssl::EVPKeyPtr key;
};

// The count is raised first because the returned handle gives up one reference when it is
// destroyed; without that the object would be freed while its first owner still uses it.
openssl::X509Ptr share(X509* certificate) {
    check(X509_up_ref(certificate) == 1, "X509_up_ref");
    return openssl::X509Ptr(certificate);
}

openssl::EVPKeyPtr share(EVP_PKEY* key) {
    check(EVP_PKEY_up_ref(key) == 1, "EVP_PKEY_up_ref");
    return openssl::EVPKeyPtr(key);
}

Credential share(const Credential& credential) {
    return {share(credential.certificate.get()), share(credential.key.get())};
}

openssl::EVPKeyPtr generateKey() {
    openssl::EVPKeyPtr key(EVP_RSA_gen(keyBits));
    check(key != nullptr, "RSA key generation");
    return key;
}

// The length must match exactly: a stored RSA key of 3072 bits is refused just like a missing one,
// and loadOrCreate then replaces it.
bool isUsableKey(const EVP_PKEY* key) {
    return key != nullptr && EVP_PKEY_is_a(key, "RSA") && EVP_PKEY_get_bits(key) == keyBits;
}

struct NameEntry {
    const char* field;
    std::string value;
};

// Entries are appended in the order given, each as a component of its own. holderCertificateFits
// compares whole names, so a changed order here makes stored holder certificates count as unfit.
openssl::X509NamePtr makeName(std::initializer_list<NameEntry> entries) {
    openssl::X509NamePtr name(X509_NAME_new());
    check(name != nullptr, "X509_NAME_new");
    for (const auto& [field, value] : entries) {
        // An unset field is left out of the name instead of appearing with an empty value.
        if (value.empty()) continue;
        check(X509_NAME_add_entry_by_txt(name.get(), field, MBSTRING_UTF8,
                                         reinterpret_cast<const unsigned char*>(value.data()),
                                         static_cast<int>(value.size()), -1, 0) == 1,
              "subject name");
    }
    return name;
}

openssl::X509NamePtr subjectName(const CertificateHolder& holder, PKIRole role) {
    // CA names do not depend on the holder, since commonName returns fixed texts for these roles.
    // That is what lets withHolder keep the CAs.
    if (role == PKIRole::root || role == PKIRole::intermediate) {
        return makeName({{"C", "RS"}, {"O", caOrganisation}, {"CN", holder.commonName(role)}});
    }
    // SN is OpenSSL's short name for the surname. The serialNumber attribute describes the subject
    // and has nothing to do with the certificate's own serial number.
    return makeName({{"C", "RS"},
                     {"SN", holder.surname},
                     {"GN", holder.givenName},
                     {"serialNumber", holder.serialNumber},
                     {"CN", holder.commonName(role)}});
}

// An extension as OpenSSL's configuration syntax writes it; issue turns the text into the encoded
// form.
struct Extension {
    int nid;
    const char* value;
};

// The tables are static, so the returned span stays valid after the call.
std::span<const Extension> extensionsOf(PKIRole role) {
    static constexpr Extension root[]{
        {NID_basic_constraints, "critical,CA:TRUE"},
        {NID_key_usage, "critical,keyCertSign,cRLSign"},
        {NID_subject_key_identifier, "hash"},
    };
    // With pathlen:0 the intermediate may issue holder certificates but no further CA.
    static constexpr Extension intermediate[]{
        {NID_basic_constraints, "critical,CA:TRUE,pathlen:0"},
        {NID_key_usage, "critical,keyCertSign,cRLSign"},
        {NID_subject_key_identifier, "hash"},
        {NID_authority_key_identifier, "keyid:always"},
    };
    // keyid:always makes issuing fail when the issuer has no subject key identifier, so the root
    // and intermediate tables must keep theirs.
    static constexpr Extension auth[]{
        {NID_basic_constraints, "critical,CA:FALSE"},
        {NID_key_usage, "critical,digitalSignature,keyEncipherment"},
        {NID_ext_key_usage, "clientAuth"},
        {NID_subject_key_identifier, "hash"},
        {NID_authority_key_identifier, "keyid:always"},
    };
    static constexpr Extension sign[]{
        {NID_basic_constraints, "critical,CA:FALSE"},
        {NID_key_usage, "critical,nonRepudiation"},
        {NID_subject_key_identifier, "hash"},
        {NID_authority_key_identifier, "keyid:always"},
    };
    switch (role) {
        case PKIRole::root:
            return root;
        case PKIRole::intermediate:
            return intermediate;
        case PKIRole::auth:
            return auth;
        case PKIRole::sign:
            return sign;
    }
    return {};
}

// The top one of 127 bits is forced to 1, so the first byte lies between 0x40 and 0x7F. The serial
// is thus positive, not zero, and exactly 16 bytes long without a leading zero byte.
openssl::ASN1IntegerPtr randomSerial() {
    const openssl::BignumPtr number(BN_new());
    check(number != nullptr && BN_rand(number.get(), 127, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY) == 1,
          "serial number");
    openssl::ASN1IntegerPtr serial(BN_to_ASN1_INTEGER(number.get(), nullptr));
    check(serial != nullptr, "serial number");
    return serial;
}

std::time_t toTimeT(sys_seconds time) {
    return static_cast<std::time_t>(time.time_since_epoch().count());
}

std::optional<sys_seconds> fromASN1(const ASN1_TIME* time) {
    std::tm parts{};
    if (ASN1_TIME_to_tm(time, &parts) != 1) return std::nullopt;
    // timegm reads the fields as UTC; mktime would shift them by the local time zone and the
    // comparison with the holder's dates would fail.
    return sys_seconds{chrono::seconds{timegm(&parts)}};
}

// Issues a certificate for `key`; without an issuer it is self-signed.
openssl::X509Ptr issue(const CertificateHolder& holder, PKIRole role, EVP_PKEY& key,
                       const CertificateValidity& validity, const Credential* issuer) {
    openssl::X509Ptr certificate(X509_new());
    check(certificate != nullptr && X509_set_version(certificate.get(), X509_VERSION_3) == 1, "X509_new");
    const auto subject = subjectName(holder, role);
    // The setters copy the serial number and the names and take their own reference to the key, so
    // the temporary serial and the local subject may go away afterwards.
    check(
        X509_set_serialNumber(certificate.get(), randomSerial().get()) == 1 &&
            X509_set_subject_name(certificate.get(), subject.get()) == 1 &&
            X509_set_issuer_name(certificate.get(), issuer ? X509_get_subject_name(issuer->certificate.get())
                                                           : subject.get()) == 1 &&
            X509_set_pubkey(certificate.get(), &key) == 1 &&
            ASN1_TIME_set(X509_getm_notBefore(certificate.get()), toTimeT(validity.notBefore)) != nullptr &&
            ASN1_TIME_set(X509_getm_notAfter(certificate.get()), toTimeT(validity.notAfter)) != nullptr,
        "certificate fields");

    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The extension builder reads from these two certificates: the subject key identifier is a
    // hash of the subject's public key, and the authority key identifier comes from the issuer.
    // The public key must therefore be set before this loop. The root stands in as its own issuer.
    X509V3_set_ctx(&context, issuer ? issuer->certificate.get() : certificate.get(), certificate.get(),
                   nullptr, nullptr, 0);
    for (const auto& [nid, value] : extensionsOf(role)) {
        const openssl::X509ExtensionPtr extension(X509V3_EXT_nconf_nid(nullptr, &context, nid, value));
        // X509_add_ext stores a copy, so the local handle still frees its own extension.
        check(extension != nullptr && X509_add_ext(certificate.get(), extension.get(), -1) == 1, "extension");
    }
    // Has to come last, as the signature covers everything set above. X509_sign returns the
    // signature's size, hence the test for more than 0 instead of 1.
    check(X509_sign(certificate.get(), issuer ? issuer->key.get() : &key, EVP_sha256()) > 0, "X509_sign");
    return certificate;
}

Credential makeRoot(const CertificateHolder& holder) {
    auto key = generateKey();
    auto certificate = issue(holder, PKIRole::root, *key, rootValidity, nullptr);
    return {std::move(certificate), std::move(key)};
}

Credential makeIntermediate(const CertificateHolder& holder, const Credential& root) {
    auto key = generateKey();
    auto certificate = issue(holder, PKIRole::intermediate, *key, intermediateValidity, &root);
    return {std::move(certificate), std::move(key)};
}

// Meant for the two holder roles: whatever is not auth gets the signature period.
const CertificateValidity& holderValidity(const CertificateHolder& holder, PKIRole role) {
    return role == PKIRole::auth ? holder.authValidity : holder.signValidity;
}

openssl::X509Ptr issueHolder(const CertificateHolder& holder, PKIRole role, EVP_PKEY& key,
                             const Credential& intermediate) {
    return issue(holder, role, key, holderValidity(holder, role), &intermediate);
}

// X509_check_issued compares such things as names and key identifiers but not the signature. Since
// CA names are fixed, a certificate from an earlier CA carries the same issuer name; verifying
// with the issuer's key tells them apart.
bool isIssuedBy(X509& certificate, const Credential& issuer) {
    return X509_check_issued(issuer.certificate.get(), &certificate) == X509_V_OK &&
           X509_verify(&certificate, X509_get0_pubkey(issuer.certificate.get())) == 1;
}

// Empty handles are ruled out first, because the final comparison needs both objects.
bool holdsKeyOf(const Credential& credential) {
    return credential.certificate && isUsableKey(credential.key.get()) &&
           X509_check_private_key(credential.certificate.get(), credential.key.get()) == 1;
}

// Checking the root against itself confirms that it is self-signed. One unfit piece in either CA
// rejects the pair.
bool casBelongTogether(const Credential& root, const Credential& intermediate) {
    return holdsKeyOf(root) && holdsKeyOf(intermediate) && isIssuedBy(*root.certificate, root) &&
           isIssuedBy(*intermediate.certificate, root);
}

// A stored certificate is kept if key, issuer, subject and both dates agree with what would be
// issued now. When the holder's signValidity ends in 2035 instead of 2034, the sign certificate no
// longer fits while the auth one still does. An expired certificate is not refused for that, as
// the current time is not consulted.
bool holderCertificateFits(const Credential& credential, const Credential& intermediate,
                           const CertificateHolder& holder, PKIRole role) {
    if (!holdsKeyOf(credential) || !isIssuedBy(*credential.certificate, intermediate)) return false;
    const auto expected = subjectName(holder, role);
    if (X509_NAME_cmp(X509_get_subject_name(credential.certificate.get()), expected.get()) != 0) return false;
    const auto& validity = holderValidity(holder, role);
    // A date that cannot be read gives an empty optional, which equals no date and so counts as
    // unfit.
    return fromASN1(X509_get0_notBefore(credential.certificate.get())) == validity.notBefore &&
           fromASN1(X509_get0_notAfter(credential.certificate.get())) == validity.notAfter;
}

std::string bioText(BIO& bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(&bio, &data);
    // The buffer belongs to the BIO and has no terminating zero, so it is copied by length before
    // the BIO is freed.
    return std::string(data, static_cast<std::size_t>(size));
}

std::string certificateToPEM(X509& certificate) {
    const openssl::BIOPtr bio(BIO_new(BIO_s_mem()));
    check(bio != nullptr && PEM_write_bio_X509(bio.get(), &certificate) == 1, "PEM_write_bio_X509");
    return bioText(*bio);
}

std::string keyToPEM(EVP_PKEY& key) {
    const openssl::BIOPtr bio(BIO_new(BIO_s_mem()));
    // No cipher is passed, so the key is written unencrypted; save gives its file mode 0600.
    check(bio != nullptr &&
              PEM_write_bio_PrivateKey(bio.get(), &key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "PEM_write_bio_PrivateKey");
    return bioText(*bio);
}

// The BIO reads the string in place without copying it, so the string must outlive the BIO.
openssl::BIOPtr readOnlyBIO(const std::string& text) {
    openssl::BIOPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    check(bio != nullptr, "BIO_new_mem_buf");
    return bio;
}

std::filesystem::path certificatePath(const std::filesystem::path& dir, PKIRole role) {
    return dir / (std::string(pkiFileStem(role)) + ".pem");
}

std::filesystem::path keyPath(const std::filesystem::path& dir, PKIRole role) {
    return dir / (std::string(pkiFileStem(role)) + ".key");
}

// Whatever of a role's two files loads; a missing or damaged file gives an empty handle.
Credential loadCredential(const std::filesystem::path& dir, PKIRole role) {
    Credential credential;
    if (const auto pem = readWholeFile(certificatePath(dir, role))) {
        credential.certificate.reset(PEM_read_bio_X509(readOnlyBIO(*pem).get(), nullptr, nullptr, nullptr));
    }
    if (const auto pem = readWholeFile(keyPath(dir, role))) {
        credential.key.reset(PEM_read_bio_PrivateKey(readOnlyBIO(*pem).get(), nullptr, nullptr, nullptr));
    }
    // Failed reads leave entries in the error queue, which fail would otherwise attach to some
    // later, unrelated error.
    ERR_clear_error();
    return credential;
}

// Held while a PKI directory is read and written, so two programs starting together agree.
UniqueFd lockDirectory(const std::filesystem::path& dir) {
    // A file of its own, because the others are replaced by rename: a lock on one of them would
    // stay with the old file while another program locks the new one.
    const auto path = dir / ".lock";
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd) throw std::system_error(errno, std::generic_category(), "cannot open " + path.string());
    while (::flock(fd.get(), LOCK_EX) != 0) {
        // A signal may interrupt the wait, in which case it is started again.
        if (errno != EINTR)
            throw std::system_error(errno, std::generic_category(), "cannot lock " + path.string());
    }
    // The lock belongs to the open descriptor and ends when that is closed, so the caller has to
    // keep the result as long as it needs the directory.
    return fd;
}

}  // namespace

// Ten years, inside the intermediate's period of 2020 to 2040.
CertificateValidity defaultHolderValidity() {
    return {at(chrono::year{2024} / 3 / 15), at(chrono::year{2034} / 3 / 15)};
}

// loadOrCreate finds stored files by these names; after a change here it would miss the existing
// ones and create new material.
const char* pkiFileStem(PKIRole role) {
    switch (role) {
        case PKIRole::root:
            return "root";
        case PKIRole::intermediate:
            return "intermediate";
        case PKIRole::auth:
            return "auth";
        case PKIRole::sign:
            return "sign";
    }
    return "unknown";
}

// Joins the parts that are set with single spaces. Given name Ana, surname Test and number 123
// yield "Ana Test 123 Auth" for auth; without the number it is "Ana Test Auth".
std::string CertificateHolder::commonName(PKIRole role) const {
    if (role == PKIRole::root) return "Lumid Test Root CA";
    if (role == PKIRole::intermediate) return "Lumid Test Citizens CA";
    std::string name;
    for (const auto& part :
         {givenName, surname, number, std::string(role == PKIRole::auth ? "Auth" : "Sign")}) {
        if (part.empty()) continue;
        if (!name.empty()) name += ' ';
        name += part;
    }
    return name;
}

// Filled in by one of the factory methods and then handed to TestPKI as const, so copies of a
// TestPKI can share it.
struct TestPKI::Material {
    CertificateHolder holder;
    std::array<Credential, allRoles.size()> credentials;

    Credential& operator[](PKIRole role) { return credentials[static_cast<std::size_t>(role)]; }
    const Credential& operator[](PKIRole role) const { return credentials[static_cast<std::size_t>(role)]; }
};

TestPKI::TestPKI(std::shared_ptr<const Material> material) : material_(std::move(material)) {}

TestPKI TestPKI::generate(const CertificateHolder& holder) {
    auto material = std::make_shared<Material>();
    material->holder = holder;
    // Refers to the slot inside the material, so the steps below issue from the stored credential.
    auto& root = (*material)[PKIRole::root] = makeRoot(holder);
    const auto& intermediate = (*material)[PKIRole::intermediate] = makeIntermediate(holder, root);
    for (const auto role : holderRoles) {
        auto& credential = (*material)[role];
        credential.key = generateKey();
        credential.certificate = issueHolder(holder, role, *credential.key, intermediate);
    }
    return TestPKI(std::move(material));
}

// Repairs from the top down and keeps what still fits. If auth.pem is missing but auth.key loads,
// a new certificate is issued for the old key. If root.key is damaged, both CAs are made anew; the
// holder certificates then fail the issuer check and are reissued too, with their keys kept.
TestPKI TestPKI::loadOrCreate(const std::filesystem::path& dir, const CertificateHolder& holder) {
    createPrivateDirectory(dir);
    // Comes after the directory is created, since the lock file lives in it, and is held until the
    // return so that reading, repairing and saving form one step for other programs.
    const auto lock = lockDirectory(dir);

    auto material = std::make_shared<Material>();
    material->holder = holder;
    bool changed = false;
    auto& root = (*material)[PKIRole::root] = loadCredential(dir, PKIRole::root);
    auto& intermediate = (*material)[PKIRole::intermediate] = loadCredential(dir, PKIRole::intermediate);
    if (!casBelongTogether(root, intermediate)) {
        root = makeRoot(holder);
        intermediate = makeIntermediate(holder, root);
        changed = true;
    }
    for (const auto role : holderRoles) {
        auto& credential = (*material)[role] = loadCredential(dir, role);
        // Settled before the certificate: after a new key, the loaded certificate no longer
        // matches and is reissued below.
        if (!isUsableKey(credential.key.get())) {
            credential.key = generateKey();
            changed = true;
        }
        if (!holderCertificateFits(credential, intermediate, holder, role)) {
            credential.certificate = issueHolder(holder, role, *credential.key, intermediate);
            changed = true;
        }
    }
    TestPKI pki(std::move(material));
    // An intact directory is left untouched; one change rewrites the files of all four roles.
    if (changed) pki.save(dir);
    return pki;
}

// CAs and keys are shared with this object, while both holder certificates are issued anew with
// fresh serial numbers. This object keeps its own holder and certificates.
TestPKI TestPKI::withHolder(const CertificateHolder& holder) const {
    auto material = std::make_shared<Material>();
    material->holder = holder;
    for (const auto role : {PKIRole::root, PKIRole::intermediate})
        (*material)[role] = share((*material_)[role]);
    for (const auto role : holderRoles) {
        auto& credential = (*material)[role];
        credential.key = share((*material_)[role].key.get());
        credential.certificate =
            issueHolder(holder, role, *credential.key, (*material)[PKIRole::intermediate]);
    }
    return TestPKI(std::move(material));
}

// Must not take the directory lock: loadOrCreate calls this while holding it, and flock on a
// second descriptor would wait for the first one forever.
void TestPKI::save(const std::filesystem::path& dir) const {
    createPrivateDirectory(dir);
    for (const auto role : allRoles) {
        writeFileAtomically(certificatePath(dir, role), certificatePEM(role), 0644);
        writeFileAtomically(keyPath(dir, role), keyToPEM(*(*material_)[role].key), 0600);
    }
}

// Unlike save, it leaves out the private keys and creates the directory with default permissions
// instead of 0700.
void TestPKI::exportCertificates(const std::filesystem::path& dir) const {
    std::filesystem::create_directories(dir);
    for (const auto role : allRoles)
        writeFileAtomically(certificatePath(dir, role), certificatePEM(role), 0644);
}

const CertificateHolder& TestPKI::holder() const {
    return material_->holder;
}

// The handle is a new reference to the shared object and not a copy, so changing the certificate
// through it would change this PKI as well.
openssl::X509Ptr TestPKI::certificate(PKIRole role) const {
    return share((*material_)[role].certificate.get());
}

openssl::EVPKeyPtr TestPKI::privateKey(PKIRole role) const {
    return share((*material_)[role].key.get());
}

Bytes TestPKI::certificateDER(PKIRole role) const {
    X509* const certificate = (*material_)[role].certificate.get();
    // With a null output, i2d_X509 just returns the encoded length.
    const int size = i2d_X509(certificate, nullptr);
    check(size > 0, "i2d_X509");
    Bytes der(static_cast<std::size_t>(size));
    // i2d_X509 moves the pointer past what it wrote, so it gets a separate variable.
    unsigned char* out = der.data();
    check(i2d_X509(certificate, &out) == size, "i2d_X509");
    return der;
}

std::string TestPKI::certificatePEM(PKIRole role) const {
    return certificateToPEM(*(*material_)[role].certificate);
}

}  // namespace lumid::sim
