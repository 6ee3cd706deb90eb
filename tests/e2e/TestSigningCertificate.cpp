/*
 * Builds an X.509 v3 certificate in memory with OpenSSL and returns its DER bytes; the key that
 * signs it stays local and is not handed out. The fields are filled in first and the signature is
 * made last, because it covers all of them. A step that OpenSSL refuses ends in a
 * std::runtime_error naming that step.
 */
#include "TestSigningCertificate.hpp"
#include "lumid/base/OpenSSL.hpp"

#include <openssl/ec.h>
#include <openssl/obj_mac.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace lumid::e2e {
namespace {

void require(bool condition, const char* what) {
    if (!condition) throw std::runtime_error(std::string("cannot make the test certificate: ") + what);
}

}  // namespace

Bytes selfSignedSigningCertificate(ByteView serialContents, std::optional<std::string_view> unit) {
    const openssl::Ptr<EVP_PKEY> key(EVP_EC_gen(SN_X9_62_prime256v1));
    const openssl::Ptr<X509> certificate(X509_new());
    require(key && certificate, "key and certificate");
    X509* const x = certificate.get();

    const openssl::Ptr<ASN1_INTEGER> serial(ASN1_INTEGER_new());
    // The octets are copied straight into the integer instead of being converted from a number, so
    // a leading zero is not dropped here.
    require(serial && ASN1_STRING_set(serial.get(), serialContents.data(), static_cast<int>(serialContents.size())) == 1,
            "serial");
    require(X509_set_version(x, X509_VERSION_3) == 1 && X509_set_serialNumber(x, serial.get()) == 1, "serial");

    std::vector<std::pair<const char*, std::string_view>> fields{{"C", "RS"}};
    if (unit) fields.emplace_back("OU", *unit);
    fields.insert(fields.end(), {{"SN", "HOSTILE"}, {"GN", "ANA"}, {"CN", "ANA HOSTILE Sign"}});
    X509_NAME* const name = X509_get_subject_name(x);
    // Each entry is appended as a component of its own, so the vector's order is the subject's
    // order: with a unit it is C, OU, SN, GN, CN. The explicit length keeps an embedded NUL octet
    // in the value.
    for (const auto& [field, value] : fields) {
        require(X509_NAME_add_entry_by_txt(name, field, V_ASN1_UTF8STRING,
                                           reinterpret_cast<const unsigned char*>(value.data()),
                                           static_cast<int>(value.size()), -1, 0) == 1,
                "name");
    }
    // The issuer is a copy, so the subject has to be complete by now for the two to match.
    require(X509_set_issuer_name(x, name) == 1, "issuer");
    // Both offsets are in seconds from now: valid since yesterday, until 365 days ahead.
    require(X509_gmtime_adj(X509_getm_notBefore(x), -86400) != nullptr &&
                X509_gmtime_adj(X509_getm_notAfter(x), 365L * 86400) != nullptr,
            "validity");
    require(X509_set_pubkey(x, key.get()) == 1, "public key");
    const openssl::Ptr<X509_EXTENSION> keyUsage(
        X509V3_EXT_conf_nid(nullptr, nullptr, NID_key_usage, "critical,nonRepudiation"));
    require(keyUsage && X509_add_ext(x, keyUsage.get(), -1) == 1, "key usage");
    require(X509_sign(x, key.get(), EVP_sha256()) > 0, "signature");

    const int length = i2d_X509(x, nullptr);
    require(length > 0, "encoding");
    Bytes der(static_cast<std::size_t>(length));
    // i2d_X509 moves the pointer it is given past the written bytes, so it gets a copy of the
    // buffer's start.
    unsigned char* out = der.data();
    require(i2d_X509(x, &out) == length, "encoding");
    return der;
}

}  // namespace lumid::e2e
