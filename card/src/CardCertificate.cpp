#include "lumid/card/CardCertificate.hpp"

#include <climits>
#include <ctime>
#include <utility>

#include <openssl/asn1.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "lumid/card/detail/Protocol.hpp"

namespace lumid::card {

namespace {
constexpr const char* fallbackName = "Sertifikat";

// An entry's value as UTF-8, whatever string type the certificate used; empty when it cannot be converted.
std::string utf8Value(const X509_NAME_ENTRY* entry) {
    unsigned char* raw = nullptr;
    const int length = ASN1_STRING_to_UTF8(&raw, X509_NAME_ENTRY_get_data(entry));
    const openssl::BufferPtr owned{raw};
    if (length <= 0) return {};
    return std::string(reinterpret_cast<const char*>(owned.get()), static_cast<std::size_t>(length));
}

// The last common name is the most specific one.
std::string commonNameOf(const X509_NAME* subject) {
    std::string name;
    for (int i = X509_NAME_get_index_by_NID(subject, NID_commonName, -1); i >= 0;
         i = X509_NAME_get_index_by_NID(subject, NID_commonName, i)) {
        name = utf8Value(X509_NAME_get_entry(subject, i));
    }
    return name;
}

// A short readable rendering of a subject: its values in order, comma-separated.
std::string subjectSummary(const X509_NAME* subject) {
    std::string summary;
    for (int i = 0; i < X509_NAME_entry_count(subject); ++i) {
        const std::string value = utf8Value(X509_NAME_get_entry(subject, i));
        if (value.empty()) continue;
        if (!summary.empty()) summary += ", ";
        summary += value;
    }
    return summary;
}
}  // namespace

namespace detail {

namespace {
// The certificate at the start of `bytes` and where its encoding ends.
std::pair<openssl::X509Ptr, const unsigned char*> parseLeading(ByteView bytes) {
    if (bytes.empty() || bytes.size() > LONG_MAX) return {nullptr, nullptr};
    const unsigned char* cursor = bytes.data();
    openssl::X509Ptr certificate{d2i_X509(nullptr, &cursor, static_cast<long>(bytes.size()))};
    return {std::move(certificate), cursor};
}
}  // namespace

openssl::X509Ptr parseCertificate(ByteView der) {
    auto [certificate, end] = parseLeading(der);
    // Trailing bytes mean the input is something else that merely starts like a certificate.
    if (!certificate || end != der.data() + der.size()) return nullptr;
    return std::move(certificate);
}

std::optional<Bytes> leadingCertificate(ByteView bytes) {
    const auto [certificate, end] = parseLeading(bytes);
    if (!certificate) return std::nullopt;
    return Bytes(bytes.data(), end);
}

}  // namespace detail

openssl::X509Ptr CardCertificate::x509() const {
    return detail::parseCertificate(der);
}

std::string CardCertificate::commonName() const {
    const auto certificate = x509();
    if (!certificate) return fallbackName;
    const X509_NAME* subject = X509_get_subject_name(certificate.get());
    if (std::string name = commonNameOf(subject); !name.empty()) return name;
    if (std::string summary = subjectSummary(subject); !summary.empty()) return summary;
    return fallbackName;
}

bool CardCertificate::isSigningCertificate() const {
    const auto certificate = x509();
    if (!certificate) return false;
    // X509_get_extension_flags also decodes the extensions; a broken key usage leaves the flag unset.
    if ((X509_get_extension_flags(certificate.get()) & EXFLAG_KUSAGE) == 0) return false;
    return (X509_get_key_usage(certificate.get()) & KU_NON_REPUDIATION) != 0;
}

std::optional<std::chrono::system_clock::time_point> CardCertificate::notAfter() const {
    using namespace std::chrono;
    const auto certificate = x509();
    if (!certificate) return std::nullopt;
    std::tm fields{};
    if (ASN1_TIME_to_tm(X509_get0_notAfter(certificate.get()), &fields) != 1) return std::nullopt;

    const year_month_day date{year{fields.tm_year + 1900}, month{static_cast<unsigned>(fields.tm_mon + 1)},
                              day{static_cast<unsigned>(fields.tm_mday)}};
    if (!date.ok()) return std::nullopt;
    const auto instant =
        sys_days{date} + hours{fields.tm_hour} + minutes{fields.tm_min} + seconds{fields.tm_sec};
    // The clock spans a few centuries around 1970; a "never expires" date such as 9999 does not fit.
    const auto limit = duration_cast<seconds>(system_clock::duration::max());
    if (instant.time_since_epoch() > limit || instant.time_since_epoch() < -limit) return std::nullopt;
    return time_point_cast<system_clock::duration>(instant);
}

}  // namespace lumid::card
