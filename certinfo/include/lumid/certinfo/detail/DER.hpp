#pragma once

// Building blocks of CertificateInfo, public only so that tests can reach them.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumid/base/Bytes.hpp"
#include "lumid/certinfo/CertificateInfo.hpp"

namespace lumid::certinfo::detail {

// A reader over one piece of DER. Only single-octet identifiers and definite lengths of up to four
// length octets are understood; that covers every certificate the card holds.
class DER final {
public:
    struct Element {
        std::uint8_t tag = 0;  // the identifier octet as encoded
        Bytes value;     // contents octets
        Bytes encoded;   // identifier, length and contents
        bool operator==(const Element&) const = default;
    };

    explicit DER(Bytes bytes) : bytes_(std::move(bytes)) {}

    // The next element, or nothing when it is malformed or runs past the end. A failed read leaves the
    // reader where it was, so reading goes on from the start of the element that did not read.
    std::optional<Element> readElement();

    // The identifier octet of the next element, or nothing at the end.
    std::optional<std::uint8_t> peek() const;
    bool atEnd() const { return position_ >= bytes_.size(); }
    std::size_t position() const { return position_; }

private:
    Bytes bytes_;
    std::size_t position_ = 0;
};

// The next element when its identifier is `tag` and it reads; nothing otherwise.
std::optional<DER::Element> readExpected(DER& reader, std::uint8_t tag);

// Dotted decimal form of OBJECT IDENTIFIER contents; an unfinished last arc is dropped.
std::string oidText(ByteView contents);

// The longest serial number contents a certificate may have to be summarised. RFC 5280 caps serial
// numbers at 20 octets (21 with the zero octet a positive number needs before a high bit), but
// certificates with longer ones are issued and a summary should not refuse them for that alone; 64
// octets leaves that room and still converts to decimal at once. A longer serial is no serial number
// but a way for a hostile card to stall the conversion, whose cost grows with the square of the length.
inline constexpr std::size_t maxSerialOctets = 64;

// INTEGER contents read as an unsigned big-endian number, in decimal; "0" for no digits. The time
// taken grows with the square of the length: callers bound it first (maxSerialOctets).
std::string decimalText(ByteView contents);

// Two lowercase hexadecimal digits per octet, no separators.
std::string hexText(ByteView bytes);

// The text of an attribute value as UTF-8, or nothing for tags without a text form and for BMPStrings
// that are not valid UTF-16.
std::optional<std::string> valueText(std::uint8_t tag, ByteView value);

// RFC 2253 escaping of one attribute value.
std::string escapeRFC2253(std::string_view text);

// The quoting the subject form applies to one attribute value.
std::string quoteJava(std::string_view text);

// The next element of `validity` as a UTCTime or GeneralizedTime, or nothing.
std::optional<std::chrono::sys_seconds> readTime(DER& validity);

// The RDNs of a Name from its contents octets, in encoding order; nothing when the structure is not
// SET OF SEQUENCE { OID, value }.
std::optional<std::vector<CertificateInfo::RDN>> parseName(ByteView contents);

// The issuer form: "CN=X,O=MUP,C=RS".
std::string rfc2253Text(const std::vector<CertificateInfo::RDN>& rdns);

// The subject form: "CN=X, O=MUP, C=RS".
std::string javaText(const std::vector<CertificateInfo::RDN>& rdns);

}  // namespace lumid::certinfo::detail
