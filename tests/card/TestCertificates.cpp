/*
 * Makes self-signed X.509 certificates with OpenSSL and raw DEFLATE streams with zlib as input for
 * the card tests. A failed library step becomes a `runtime_error` naming it, so a test does not go
 * on with half-made data. Certificates are filled in field by field, signed last and then encoded,
 * all with one key that is generated on first use.
 */
#include "TestCertificates.hpp"

#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <zlib.h>

#include "lumid/base/OpenSSL.hpp"

namespace lumid::card::test {

namespace {
void require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

EVP_PKEY* sharedKey() {
    // Generated once per process; the static keeps ownership, so callers must not free the
    // pointer.
    static const openssl::EVPKeyPtr key{EVP_RSA_gen(1024)};
    require(key != nullptr, "key generation");
    return key.get();
}
}  // namespace

Bytes makeCertificate(const CertificateSpec& spec) {
    const openssl::X509Ptr certificate{X509_new()};
    require(certificate != nullptr, "X509_new");
    X509* const x = certificate.get();
    require(X509_set_version(x, X509_VERSION_3) == 1, "version");
    require(ASN1_INTEGER_set(X509_get_serialNumber(x), 4242) == 1, "serial");

    // Points into the certificate, so the entries added below change it directly.
    X509_NAME* const subject = X509_get_subject_name(x);
    for (const auto& [field, value] : spec.subject) {
        // Stored as UTF8String as given, without the length rules OpenSSL applies to typed input, so
        // that odd subjects (an empty common name) can be made.
        require(X509_NAME_add_entry_by_txt(subject, field.c_str(), V_ASN1_UTF8STRING,
                                           reinterpret_cast<const unsigned char*>(value.c_str()),
                                           static_cast<int>(value.size()), -1, 0) == 1,
                "subject entry");
    }
    // Copies the subject, so it has to come after the last entry is added.
    require(X509_set_issuer_name(x, subject) == 1, "issuer");
    require(ASN1_TIME_set_string(X509_getm_notBefore(x), "20210605123456Z") == 1, "notBefore");
    // The form of the string picks the stored type: a two-digit year gives UTCTime, a four-digit
    // year GeneralizedTime.
    require(ASN1_TIME_set_string(X509_getm_notAfter(x), spec.notAfter.c_str()) == 1, "notAfter");
    require(X509_set_pubkey(x, sharedKey()) == 1, "public key");

    if (spec.keyUsage) {
        X509V3_CTX context;
        X509V3_set_ctx(&context, x, x, nullptr, nullptr, 0);
        const openssl::X509ExtensionPtr extension{
            X509V3_EXT_conf_nid(nullptr, &context, NID_key_usage, spec.keyUsage->c_str())};
        require(extension != nullptr && X509_add_ext(x, extension.get(), -1) == 1, "key usage");
    }
    // Covers everything set above, so no field may change after it. Success is the signature's
    // size, not 1.
    require(X509_sign(x, sharedKey(), EVP_sha256()) > 0, "signature");

    unsigned char* raw = nullptr;
    const int length = i2d_X509(x, &raw);
    // Takes over the buffer that `i2d_X509` allocated before the length is checked, so a throw
    // does not leak it.
    const openssl::BufferPtr der{raw};
    require(length > 0, "DER encoding");
    return Bytes(der.get(), der.get() + length);
}

Bytes deflateRaw(ByteView data) {
    z_stream stream{};
    // Negative window bits leave out the zlib header and trailer.
    require(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK,
            "deflateInit2");
    // Room for the worst case, so one `deflate` call can finish the stream.
    Bytes out(deflateBound(&stream, static_cast<uLong>(data.size())));
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    require(result == Z_STREAM_END, "deflate");
    return out;
}

}  // namespace lumid::card::test
