// A certificate made by OpenSSL: our summary against known values and against OpenSSL's own reading.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "DERBuilder.hpp"
#include "lumid/base/OpenSSL.hpp"
#include "lumid/certinfo/CertificateInfo.hpp"

namespace lumid::certinfo::test {
namespace {

// Turns a failed OpenSSL call into an exception. The helpers below return values, and gtest's
// fatal assertions work just in functions that return void; gtest reports the exception as a
// failure of the running test.
void require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("OpenSSL: ") + what);
}

using Entries = std::vector<std::pair<const char*, std::string>>;  // field, UTF-8 value

// Adds the entries in the given order, which is also their order in the DER. RFC 2253 prints a
// name from its last entry back, so {C, O, CN} comes out as CN=...,O=...,C=...; reordering a list
// changes the expected text.
openssl::Ptr<X509_NAME> makeName(const Entries& entries) {
    openssl::Ptr<X509_NAME> name{X509_NAME_new()};
    require(name != nullptr, "X509_NAME_new");
    // Position -1 appends and set 0 starts a new RDN, so no two entries share one. The field name
    // doubles as the error text.
    for (const auto& [field, value] : entries) {
        // OpenSSL picks the string type: PrintableString where it can, UTF8String otherwise.
        require(X509_NAME_add_entry_by_txt(name.get(), field, MBSTRING_UTF8,
                                           reinterpret_cast<const unsigned char*>(value.data()),
                                           static_cast<int>(value.size()), -1, 0) == 1,
                field);
    }
    return name;
}

openssl::Ptr<X509> makeCertificate(const Entries& issuer, const Entries& subject) {
    static const openssl::Ptr<EVP_PKEY> key{EVP_EC_gen("P-256")};
    require(key != nullptr, "key");
    openssl::Ptr<X509> certificate{X509_new()};
    require(certificate != nullptr, "X509_new");
    X509* const x = certificate.get();
    require(X509_set_version(x, X509_VERSION_3) == 1, "version");
    // BN_hex2bn allocates the number because the pointer starts as null, and returns the count of
    // digits read, hence the > 0. The value fills 20 bytes and its first byte, C0, has the top bit
    // set, so DER puts a 00 in front to keep it positive: 21 content bytes.
    BIGNUM* rawSerial = nullptr;
    require(BN_hex2bn(&rawSerial, "C0FFEE00112233445566778899AABBCCDDEEFF01") > 0, "serial");
    const openssl::Ptr<BIGNUM> serial{rawSerial};
    require(BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(x)) != nullptr, "serial");
    // The setters copy the name, so the temporary may go at the end of the statement.
    require(X509_set_issuer_name(x, makeName(issuer).get()) == 1, "issuer");
    require(X509_set_subject_name(x, makeName(subject).get()) == 1, "subject");
    // Before 2050 this becomes a UTCTime, after it a GeneralizedTime.
    require(ASN1_TIME_set_string_X509(X509_getm_notBefore(x), "20240229123456Z") == 1, "notBefore");
    require(ASN1_TIME_set_string_X509(X509_getm_notAfter(x), "20510101000000Z") == 1, "notAfter");
    require(X509_set_pubkey(x, key.get()) == 1, "public key");
    // Signing comes last because the signature covers the fields set above. X509_sign returns the
    // signature's size, not 1.
    require(X509_sign(x, key.get(), EVP_sha256()) > 0, "signature");
    return certificate;
}

Bytes derOf(X509* certificate) {
    unsigned char* raw = nullptr;
    // With raw null, i2d_X509 allocates the output itself; der takes it over before the length is
    // checked, so a throw can't leak it.
    const int length = i2d_X509(certificate, &raw);
    const openssl::Ptr<unsigned char> der{raw};
    require(length > 0, "DER encoding");
    return Bytes(der.get(), der.get() + length);
}

std::chrono::sys_seconds openSSLTime(const ASN1_TIME* time) {
    std::tm tm{};
    require(ASN1_TIME_to_tm(time, &tm) == 1, "ASN1_TIME_to_tm");
    // timegm reads the fields as UTC; mktime would shift them by the machine's time zone.
    return std::chrono::sys_seconds{std::chrono::seconds{timegm(&tm)}};
}

std::string openSSLDecimal(const ASN1_INTEGER* integer) {
    const openssl::Ptr<BIGNUM> number{ASN1_INTEGER_to_BN(integer, nullptr)};
    require(number != nullptr, "ASN1_INTEGER_to_BN");
    const openssl::Ptr<char> text{BN_bn2dec(number.get())};
    require(text != nullptr, "BN_bn2dec");
    return text.get();
}

// OpenSSL's RFC 2253 printing, with UTF-8 passed through rather than escaped.
std::string openSSLRFC2253(const X509_NAME* name) {
    const openssl::Ptr<BIO> bio{BIO_new(BIO_s_mem())};
    require(bio != nullptr, "BIO_new");
    // Without the mask the đ in Građani would print as \C4\91, while the summary keeps the letter
    // itself.
    require(X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) >= 0, "print");
    char* data = nullptr;
    // The data belongs to the BIO and has no closing NUL, so the string is built from pointer and
    // size while bio is alive.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

const Entries mupIssuer{{"C", "RS"}, {"O", "MUP"}, {"CN", "MUP Građani CA 4"}};
const Entries holderSubject{{"C", "RS"},
                            {"CN", "Petar Petrović 1234567890123-9876543210987"},
                            {"SN", "Petrović"},
                            {"GN", "Petar"},
                            {"serialNumber", "PNORS-1234567890123"}};

TEST(OpenSSLCertificate, SummaryHasTheKnownValues) {
    const openssl::Ptr<X509> certificate = makeCertificate(mupIssuer, holderSubject);
    const auto info = CertificateInfo::fromDER(derOf(certificate.get()));
    ASSERT_TRUE(info);
    // Decimal form of the serial C0FFEE...01; taking its top bit as a sign would give a negative
    // number.
    EXPECT_EQ(info->serialNumber, "1101833650770628710330925821118577081922446360321");
    EXPECT_EQ(info->issuerRFC2253, "CN=MUP Građani CA 4,O=MUP,C=RS");
    // The Java form also runs from the last entry back, but separates with a comma and a space and
    // writes GIVENNAME for GN.
    EXPECT_EQ(info->subjectJava,
              "SERIALNUMBER=PNORS-1234567890123, GIVENNAME=Petar, SURNAME=Petrović, "
              "CN=Petar Petrović 1234567890123-9876543210987, C=RS");
    EXPECT_EQ(info->displayName(), "Petar Petrović");
    using namespace std::chrono;
    EXPECT_EQ(info->notBefore, sys_days{2024y / February / 29} + hours{12} + minutes{34} + seconds{56});
    EXPECT_EQ(info->notAfter, sys_seconds{sys_days{2051y / January / 1}});
}

TEST(OpenSSLCertificate, SummaryAgreesWithOpenSSL) {
    const openssl::Ptr<X509> certificate = makeCertificate(mupIssuer, holderSubject);
    const X509* const x = certificate.get();
    // Both time types are exercised.
    ASSERT_EQ(ASN1_STRING_type(X509_get0_notBefore(x)), V_ASN1_UTCTIME);
    ASSERT_EQ(ASN1_STRING_type(X509_get0_notAfter(x)), V_ASN1_GENERALIZEDTIME);

    const auto info = CertificateInfo::fromDER(derOf(certificate.get()));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->serialNumber, openSSLDecimal(X509_get0_serialNumber(x)));
    EXPECT_EQ(info->notBefore, openSSLTime(X509_get0_notBefore(x)));
    EXPECT_EQ(info->notAfter, openSSLTime(X509_get0_notAfter(x)));
    EXPECT_EQ(info->issuerRFC2253, openSSLRFC2253(X509_get_issuer_name(x)));
}

TEST(OpenSSLCertificate, IssuerEscapingAgreesWithOpenSSL) {
    // Values that need each kind of RFC 2253 escape, in attribute types both sides name alike.
    const std::vector<Entries> issuers{
        {{"CN", "#1 a#b"}},         {{"O", " leading"}, {"OU", "trailing "}},
        {{"CN", ",+\"\\<>;"}},      {{"L", "a=b"}, {"ST", "Beograd, Srbija"}},
        {{"CN", "Đorđe Šuljagić"}},
    };
    // A # is escaped just at the front, giving CN=\#1 a#b, and a space just at either end; the =
    // in a=b stays as it is.
    for (const auto& issuer : issuers) {
        const openssl::Ptr<X509> certificate = makeCertificate(issuer, holderSubject);
        const auto info = CertificateInfo::fromDER(derOf(certificate.get()));
        ASSERT_TRUE(info);
        EXPECT_EQ(info->issuerRFC2253, openSSLRFC2253(X509_get_issuer_name(certificate.get())));
    }
}

TEST(OpenSSLCertificate, EveryTruncationGivesNothing) {
    const Bytes der = derOf(makeCertificate(mupIssuer, holderSubject).get());
    // Stops one byte short of the full length, because the whole certificate does parse.
    for (std::size_t size = 0; size < der.size(); ++size) {
        EXPECT_EQ(CertificateInfo::fromDER(ByteView(der).first(size)), std::nullopt) << "size " << size;
    }
}

}  // namespace
}  // namespace lumid::certinfo::test
