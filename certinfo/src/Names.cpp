/*
 * Turns the contents octets of an encoded Name into lists of attributes and writes such lists in
 * the two text forms that a certificate summary shows. parseName keeps both the bare value and the
 * complete encoding of an attribute, because the renderers fall back to the hexadecimal of the
 * encoding when they cannot write text. Both renderers go through joinRDNs, which reverses the
 * RDNs, and pass it a function that picks the label, decodes the value and protects special
 * characters. They differ in separators, in the names they know and in how they protect a value.
 */
#include "lumid/certinfo/detail/DER.hpp"

#include <array>
#include <functional>

#include "lumid/card/UTF8.hpp"

namespace lumid::certinfo::detail {

namespace {
constexpr std::uint8_t tagOID = 0x06;
constexpr std::uint8_t tagSequence = 0x30;
constexpr std::uint8_t tagSet = 0x31;
constexpr std::uint8_t tagBMPString = 0x1E;

struct AttributeName {
    std::string_view oid;
    std::string_view name;
    bool inRFC2253;  // named in the issuer form too; the subject form knows every entry
};

// The size has to follow the number of rows: one row too many does not compile, while one too few
// leaves an entry with an empty OID, which would match the empty text oidText gives for an OID
// without a finished arc.
constexpr std::array<AttributeName, 17> attributeNames{{
    {"2.5.4.3", "CN", true},
    {"2.5.4.6", "C", true},
    {"2.5.4.7", "L", true},
    {"2.5.4.8", "ST", true},
    {"2.5.4.10", "O", true},
    {"2.5.4.11", "OU", true},
    {"2.5.4.9", "STREET", true},
    {"0.9.2342.19200300.100.1.25", "DC", true},
    {"0.9.2342.19200300.100.1.1", "UID", true},
    {"2.5.4.5", "SERIALNUMBER", false},
    {"2.5.4.42", "GIVENNAME", false},
    {"2.5.4.4", "SURNAME", false},
    {"1.2.840.113549.1.9.1", "EMAILADDRESS", false},
    {"2.5.4.12", "T", false},
    {"2.5.4.43", "INITIALS", false},
    {"2.5.4.44", "GENERATION", false},
    {"2.5.4.46", "DNQ", false},
}};

std::optional<std::string_view> attributeName(std::string_view oid, bool rfc2253) {
    for (const auto& entry : attributeNames) {
        if (entry.oid == oid && (entry.inRFC2253 || !rfc2253)) return entry.name;
    }
    return std::nullopt;
}

using card::appendUTF8;

// Well-formed UTF-8 as RFC 3629 defines it: no overlong forms, no surrogates, nothing past U+10FFFF.
bool isUTF8(ByteView bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint8_t low = 0x80;  // range of the second octet
        std::uint8_t high = 0xBF;
        // 0xC0 and 0xC1 could only begin overlong forms of ASCII, so two-octet sequences start at
        // 0xC2. A stray continuation octet, 0x80 to 0xBF, matches no branch and is refused below.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            // After 0xE0, a second octet below 0xA0 would encode a value under U+0800, which fits
            // in two octets; after 0xED, one above 0x9F would encode a surrogate.
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            // F0 90 80 80 is U+10000, the first value that needs four octets, and F4 8F BF BF is
            // U+10FFFF, the last one there is.
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        // The length test has to come first, since it keeps the reads of the following octets
        // inside the view.
        if (bytes.size() - i < length || bytes[i + 1] < low || bytes[i + 1] > high) return false;
        for (std::size_t k = 2; k < length; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) return false;
        }
        i += length;
    }
    return true;
}

// A Latin-1 octet is its own code point, so it takes one or two octets in UTF-8: 0xE9 becomes C3
// A9. The reservation of twice the size therefore suffices.
std::string latin1ToUTF8(ByteView bytes) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t octet : bytes) appendUTF8(text, octet);
    return text;
}

std::optional<std::string> utf16BEToUTF8(ByteView bytes) {
    if (bytes.size() % 2 != 0) return std::nullopt;
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        const char32_t unit = static_cast<char32_t>(bytes[i] << 8 | bytes[i + 1]);
        // A low surrogate here has no high one before it, because a valid pair is consumed whole
        // further down.
        if (unit >= 0xDC00 && unit <= 0xDFFF) return std::nullopt;
        if (unit < 0xD800 || unit > 0xDBFF) {
            appendUTF8(text, unit);
            continue;
        }
        if (bytes.size() - i < 4) return std::nullopt;
        const char32_t next = static_cast<char32_t>(bytes[i + 2] << 8 | bytes[i + 3]);
        if (next < 0xDC00 || next > 0xDFFF) return std::nullopt;
        // Each surrogate carries ten bits. For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 =
        // 0x1F600.
        appendUTF8(text, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
        // Skips the low surrogate; the loop itself steps over the high one.
        i += 2;
    }
    return text;
}

// Attribute texts of the RDNs, last RDN first, joined by the two separators.
std::string joinRDNs(const std::vector<CertificateInfo::RDN>& rdns, std::string_view rdnSeparator,
                     std::string_view attributeSeparator,
                     const std::function<std::string(const CertificateInfo::Attribute&)>& attributeText) {
    std::string text;
    for (auto rdn = rdns.rbegin(); rdn != rdns.rend(); ++rdn) {
        if (rdn != rdns.rbegin()) text += rdnSeparator;
        // Only the RDNs are reversed. Attributes that share an RDN stay in encoding order.
        for (auto attribute = rdn->begin(); attribute != rdn->end(); ++attribute) {
            if (attribute != rdn->begin()) text += attributeSeparator;
            text += attributeText(*attribute);
        }
    }
    return text;
}
}  // namespace

std::optional<std::string> valueText(std::uint8_t tag, ByteView value) {
    switch (tag) {
        case 0x0C:  // UTF8String
        case 0x13:  // PrintableString
        case 0x14:  // TeletexString
        case 0x16:  // IA5String
        case 0x1A:  // VisibleString
            // Issuers put Latin-1 into string types that should not hold it; read it rather than fail.
            if (isUTF8(value)) return std::string(value.begin(), value.end());
            return latin1ToUTF8(value);
        case tagBMPString:
            return utf16BEToUTF8(value);
        default:
            return std::nullopt;
    }
}

std::string escapeRFC2253(std::string_view text) {
    // The special characters are ASCII and never occur inside a multi-octet UTF-8 sequence, so octets
    // can stand for characters.
    static constexpr std::string_view special = ",+\"\\<>;";
    std::string escaped;
    escaped.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool first = i == 0;
        const bool last = i + 1 == text.size();
        // '#' matters only in front, where it would announce a hexadecimal value, and spaces only
        // at the ends. A text of one space is both first and last, yet gets a single backslash
        // because the tests form one condition.
        if (special.find(c) != std::string_view::npos || (first && (c == '#' || c == ' ')) ||
            (last && c == ' ')) {
            escaped.push_back('\\');
        }
        escaped.push_back(c);
    }
    return escaped;
}

// Quotes surround the whole value, and inside them only a backslash or a quote gets a backslash of
// its own: A, "B" becomes "A, \"B\"". A value without special characters or outer spaces is
// returned unchanged.
std::string quoteJava(std::string_view text) {
    static constexpr std::string_view special = ",+=\n<>#;\\\"";
    const bool quoted = text.find_first_of(special) != std::string_view::npos ||
                        (!text.empty() && (text.front() == ' ' || text.back() == ' '));
    if (!quoted) return std::string(text);
    std::string result = "\"";
    for (const char c : text) {
        if (c == '\\' || c == '"') result.push_back('\\');
        result.push_back(c);
    }
    result.push_back('"');
    return result;
}

// Empty contents give an empty list, which is a successful result. A single malformed attribute
// discards the whole name, so callers never get part of one.
std::optional<std::vector<CertificateInfo::RDN>> parseName(ByteView contents) {
    DER name{Bytes(contents.begin(), contents.end())};
    std::vector<CertificateInfo::RDN> rdns;
    while (!name.atEnd()) {
        auto set = readExpected(name, tagSet);
        if (!set) return std::nullopt;
        DER attributes{std::move(set->value)};
        CertificateInfo::RDN rdn;
        while (!attributes.atEnd()) {
            auto sequence = readExpected(attributes, tagSequence);
            if (!sequence) return std::nullopt;
            // Anything after the type and the value is not part of an attribute and is passed over.
            DER typeAndValue{std::move(sequence->value)};
            const auto type = readExpected(typeAndValue, tagOID);
            if (!type) return std::nullopt;
            auto value = typeAndValue.readElement();
            if (!value) return std::nullopt;
            rdn.push_back(
                {oidText(type->value), value->tag, std::move(value->value), std::move(value->encoded)});
        }
        rdns.push_back(std::move(rdn));
    }
    return rdns;
}

std::string rfc2253Text(const std::vector<CertificateInfo::RDN>& rdns) {
    return joinRDNs(rdns, ",", "+", [](const CertificateInfo::Attribute& attribute) {
        const auto name = attributeName(attribute.oid, true);
        const auto text = valueText(attribute.tag, attribute.value);
        // Without a known name the type is written as its OID, and then RFC 2253 wants the value as
        // the hexadecimal of its BER encoding.
        if (name && text) return std::string(*name) + '=' + escapeRFC2253(*text);
        return attribute.oid + "=#" + hexText(attribute.encoded);
    });
}

// Here an unknown type keeps its readable value, as in OID.1.2.3=A, and hexadecimal is left for
// values without a text form. CertificateInfo::displayName searches this text for "GIVENNAME=",
// "SURNAME=" and "CN=" and expects ", " after the numbers, so labels and separators cannot change
// on their own.
std::string javaText(const std::vector<CertificateInfo::RDN>& rdns) {
    return joinRDNs(rdns, ", ", " + ", [](const CertificateInfo::Attribute& attribute) {
        const auto name = attributeName(attribute.oid, false);
        const std::string label = name ? std::string(*name) : "OID." + attribute.oid;
        const auto text = valueText(attribute.tag, attribute.value);
        if (text) return label + '=' + quoteJava(*text);
        return label + "=#" + hexText(attribute.encoded);
    });
}

}  // namespace lumid::certinfo::detail
