#include "lumid/certinfo/CertificateInfo.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "lumid/certinfo/detail/DER.hpp"

namespace lumid::certinfo {

namespace {
using detail::DER;
using detail::readExpected;

constexpr std::uint8_t tagInteger = 0x02;
constexpr std::uint8_t tagSequence = 0x30;
constexpr std::uint8_t tagVersion = 0xA0;  // [0] EXPLICIT

std::optional<std::vector<CertificateInfo::RDN>> readName(DER& reader) {
    const auto name = readExpected(reader, tagSequence);
    if (!name) return std::nullopt;
    return detail::parseName(name->value);
}

// The first run of characters other than a comma that directly follows `key`, as the search for
// "key([^,]+)" finds it.
std::optional<std::string_view> valueAfter(std::string_view text, std::string_view key) {
    for (auto at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
        const std::size_t start = at + key.size();
        const std::size_t end = std::min(text.find(',', start), text.size());
        if (end > start) return text.substr(start, end - start);
    }
    return std::nullopt;
}

std::string_view trimmed(std::string_view text) {
    static constexpr std::string_view blanks = " \t";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// " \d{13}-\d{13}, " followed by at least one more character, at `at`.
bool numbersAndNextRDNAt(std::string_view text, std::size_t at) {
    static constexpr std::string_view shape = " #############-#############, ";  // # stands for a digit
    if (text.size() - at <= shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const char c = text[at + i];
        if (shape[i] == '#' ? (c < '0' || c > '9') : c != shape[i]) return false;
    }
    return true;
}

// The capture of "CN=(.+?) \d{13}-\d{13}, .+$" with ECMAScript semantics: '.' is any character but a
// line feed or carriage return, '$' only the end of the text, '\d' an ASCII digit.
std::optional<std::string_view> commonNameBeforeNumbers(std::string_view text) {
    // Everything after "CN=" up to the end must match '.', so only a "CN=" after the last line break
    // can start a match; and when any such start matches, the first one does too, with the same end.
    const auto lastBreak = text.find_last_of("\n\r");
    const auto at = text.find("CN=", lastBreak == std::string_view::npos ? 0 : lastBreak + 1);
    if (at == std::string_view::npos) return std::nullopt;
    const std::size_t start = at + 3;
    // Lazy: the shortest non-empty name that the numbers follow.
    for (std::size_t end = start + 1; end < text.size(); ++end) {
        if (numbersAndNextRDNAt(text, end)) return text.substr(start, end - start);
    }
    return std::nullopt;
}
}  // namespace

std::optional<CertificateInfo> CertificateInfo::fromDER(ByteView der) {
    DER outer{Bytes(der.begin(), der.end())};
    auto certificate = readExpected(outer, tagSequence);
    if (!certificate) return std::nullopt;
    // Only the TBSCertificate is read; the signature is not ours to check.
    DER certificateReader{std::move(certificate->value)};
    auto tbs = readExpected(certificateReader, tagSequence);
    if (!tbs) return std::nullopt;

    DER fields{std::move(tbs->value)};
    // The version is optional and its value does not matter here. A broken one is not a failure of its
    // own, but the reader stays on it, so the serial number check below refuses the certificate instead
    // of reading on from inside the broken element.
    if (fields.peek() == tagVersion) fields.readElement();
    const auto serial = readExpected(fields, tagInteger);
    if (!serial || serial->value.size() > detail::maxSerialOctets) return std::nullopt;
    if (!readExpected(fields, tagSequence)) return std::nullopt;  // signature algorithm
    const auto issuer = readName(fields);
    if (!issuer) return std::nullopt;
    auto validity = readExpected(fields, tagSequence);
    if (!validity) return std::nullopt;
    DER times{std::move(validity->value)};
    const auto notBefore = detail::readTime(times);
    const auto notAfter = detail::readTime(times);
    if (!notBefore || !notAfter) return std::nullopt;
    const auto subject = readName(fields);
    if (!subject) return std::nullopt;
    // The public key and the extensions are not needed.

    return CertificateInfo{detail::decimalText(serial->value), detail::rfc2253Text(*issuer),
                           detail::javaText(*subject), *notBefore, *notAfter};
}

std::string CertificateInfo::displayName() const {
    const auto givenName = valueAfter(subjectJava, "GIVENNAME=");
    const auto surname = valueAfter(subjectJava, "SURNAME=");
    if (givenName && surname) return std::string(trimmed(*givenName)) + ' ' + std::string(trimmed(*surname));
    return std::string(commonNameBeforeNumbers(subjectJava).value_or(std::string_view{}));
}

}  // namespace lumid::certinfo
