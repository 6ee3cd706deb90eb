// Distinguished names: structure, value texts, escaping, quoting and the two string forms.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "DERBuilder.hpp"
#include "lumid/certinfo/detail/DER.hpp"

namespace lumid::certinfo::test {
namespace {

using Attribute = CertificateInfo::Attribute;
using RDN = CertificateInfo::RDN;

Bytes hex(std::string_view text) {
    return bytesFromHex(text);
}

// An attribute as the name parser gives it for a value element with `tag` and `contents`.
Attribute attr(std::string oid, std::uint8_t tag, Bytes contents) {
    // The element has to be encoded before `contents` is moved from in the next line. An attribute
    // carries both the bare contents, which are decoded to text, and the whole encoding, which the
    // string forms write in hexadecimal when they give no text.
    Bytes encoded = tlv(tag, contents);
    return Attribute{std::move(oid), tag, std::move(contents), std::move(encoded)};
}
Attribute text(std::string oid, std::string_view value) {
    return attr(std::move(oid), 0x0C, octets(value));
}

// Both string forms have a short name for the first three types; `serialNumber` is named only in
// the subject form, which the cases for the two forms rely on.
constexpr const char* cn = "2.5.4.3";
constexpr const char* c = "2.5.4.6";
constexpr const char* o = "2.5.4.10";
constexpr const char* serialNumber = "2.5.4.5";

// ---- value texts

struct ValueCase {
    const char* name;
    std::uint8_t tag;
    Bytes value;
    // An empty optional means that the value has no text, which is not the same as the empty text
    // of an empty string.
    std::optional<std::string> text;  // UTF-8
};

class ValueText : public ::testing::TestWithParam<ValueCase> {};

// The one-octet string types share a rule whatever their tag: valid UTF-8 is kept, and otherwise
// every octet of the value is taken as Latin-1. So 61 C3, cut off inside a sequence, becomes "a"
// and U+00C3, written C3 83. A BMPString is read as big-endian UTF-16 and has no such fallback: an
// odd length or a lone surrogate gives no text.
TEST_P(ValueText, DecodesByTag) {
    EXPECT_EQ(detail::valueText(GetParam().tag, GetParam().value), GetParam().text);
}

// D8 3D DE 00 is a surrogate pair for U+1F600, in UTF-8 F0 9F 98 80. Overlong forms, encoded
// surrogates and code points above U+10FFFF count as invalid UTF-8 and take the Latin-1 path. Some
// expected texts are split into two literals because a hexadecimal escape runs on through
// following hex digits, so "\xB0e" would be read as one escape. The text with a NUL is built with
// its length, 3, or it would end after "a".
INSTANTIATE_TEST_SUITE_P(
    Tags, ValueText,
    ::testing::Values(
        ValueCase{"utf8String", 0x0C, octets("Petrović"), "Petrović"},
        ValueCase{"printableString", 0x13, octets("RS"), "RS"},
        ValueCase{"teletexString", 0x14, octets("MUP"), "MUP"},
        ValueCase{"ia5String", 0x16, octets("a@b.rs"), "a@b.rs"},
        ValueCase{"visibleString", 0x1A, octets("x y"), "x y"}, ValueCase{"emptyUTF8String", 0x0C, {}, ""},
        ValueCase{"fourOctetUTF8", 0x0C, hex("F0 9F 98 80"), "\xF0\x9F\x98\x80"},
        ValueCase{"nulIsText", 0x0C, hex("61 00 62"), std::string("a\0b", 3)},
        ValueCase{"latin1Fallback", 0x0C, hex("D0 6F 72 F0 65"),
                  "\xC3\x90or\xC3\xB0"
                  "e"},
        ValueCase{"latin1FallbackInTeletex", 0x14, hex("E8"), "\xC3\xA8"},
        ValueCase{"truncatedSequenceFallsBack", 0x13, hex("61 C3"), "a\xC3\x83"},
        ValueCase{"overlongFallsBack", 0x0C, hex("C0 AF"), "\xC3\x80\xC2\xAF"},
        ValueCase{"overlongThreeOctetsFallsBack", 0x0C, hex("E0 80 AF"), "\xC3\xA0\xC2\x80\xC2\xAF"},
        ValueCase{"surrogateFallsBack", 0x0C, hex("ED A0 80"), "\xC3\xAD\xC2\xA0\xC2\x80"},
        ValueCase{"beyondUnicodeFallsBack", 0x0C, hex("F4 90 80 80"), "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80"},
        ValueCase{"bmpString", 0x1E, hex("00 50 01 61 00 61"),
                  "P\xC5\xA1"
                  "a"},
        ValueCase{"bmpSurrogatePair", 0x1E, hex("D8 3D DE 00"), "\xF0\x9F\x98\x80"},
        ValueCase{"bmpByteOrderMarkKept", 0x1E, hex("FE FF 00 41"),
                  "\xEF\xBB\xBF"
                  "A"},
        ValueCase{"emptyBMPString", 0x1E, {}, ""},
        ValueCase{"bmpOddLength", 0x1E, hex("00 41 00"), std::nullopt},
        ValueCase{"bmpLoneHighSurrogate", 0x1E, hex("D8 3D 00 41"), std::nullopt},
        ValueCase{"bmpHighSurrogateAtEnd", 0x1E, hex("00 41 D8 3D"), std::nullopt},
        ValueCase{"bmpLoneLowSurrogate", 0x1E, hex("DE 00"), std::nullopt},
        ValueCase{"universalString", 0x1C, hex("00 00 00 41"), std::nullopt},
        ValueCase{"numericString", 0x12, octets("123"), std::nullopt},
        ValueCase{"octetString", 0x04, octets("abc"), std::nullopt},
        ValueCase{"sequence", 0x30, hex("0C 01 41"), std::nullopt}),
    CaseName{});

// ---- escaping and quoting

struct EscapeCase {
    // Used for both escaping and quoting; in the quoting table `escaped` holds the quoted result.
    const char* name;
    std::string text;
    std::string escaped;
};

class EscapeRFC2253 : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeRFC2253, EscapesWhatRFC2253Requires) {
    EXPECT_EQ(detail::escapeRFC2253(GetParam().text), GetParam().escaped);
}

// Position decides for two characters: a number sign is escaped only at the start, a space only at
// the start or the end. In "  " one space is first and the other last, so both get a backslash.
// The equals sign and control characters pass unchanged, unlike in the quoted form, where an
// equals sign or a line feed calls for quotes.
INSTANTIATE_TEST_SUITE_P(
    Texts, EscapeRFC2253,
    ::testing::Values(
        EscapeCase{"plain", "MUP", "MUP"}, EscapeCase{"empty", "", ""},
        EscapeCase{"specialsAnywhere", "a,b+c\"d\\e<f>g;h", "a\\,b\\+c\\\"d\\\\e\\<f\\>g\\;h"},
        EscapeCase{"specialsAtTheEnds", ",x;", "\\,x\\;"}, EscapeCase{"leadingNumberSign", "#1", "\\#1"},
        EscapeCase{"onlyTheFirstNumberSign", "##", "\\##"}, EscapeCase{"numberSignInside", "a#b#", "a#b#"},
        EscapeCase{"leadingSpace", " a", "\\ a"}, EscapeCase{"trailingSpace", "a ", "a\\ "},
        EscapeCase{"innerSpaces", "a  b", "a  b"}, EscapeCase{"loneSpace", " ", "\\ "},
        EscapeCase{"twoSpaces", "  ", "\\ \\ "}, EscapeCase{"equalsSignUnescaped", "a=b", "a=b"},
        EscapeCase{"controlAndNonASCIIUnchanged", "\n\t\xC4\x90", "\n\t\xC4\x90"}),
    CaseName{});

class QuoteJava : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(QuoteJava, QuotesOnlyWhenNeeded) {
    EXPECT_EQ(detail::quoteJava(GetParam().text), GetParam().escaped);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, QuoteJava,
    ::testing::Values(EscapeCase{"plain", "RS", "RS"}, EscapeCase{"empty", "", ""},
                      EscapeCase{"innerSpaceAndNonASCII", "Petar Petrović", "Petar Petrović"},
                      EscapeCase{"tabAndCarriageReturnPlain", "a\tb\r", "a\tb\r"},
                      EscapeCase{"comma", "a,b", "\"a,b\""}, EscapeCase{"plus", "a+b", "\"a+b\""},
                      EscapeCase{"equals", "a=b", "\"a=b\""}, EscapeCase{"lineFeed", "a\nb", "\"a\nb\""},
                      EscapeCase{"lessThan", "<a", "\"<a\""}, EscapeCase{"greaterThan", "a>", "\"a>\""},
                      EscapeCase{"numberSign", "a#b", "\"a#b\""}, EscapeCase{"semicolon", "a;b", "\"a;b\""},
                      EscapeCase{"backslashDoubled", "a\\b", "\"a\\\\b\""},
                      EscapeCase{"quoteEscaped", "a\"b", "\"a\\\"b\""},
                      EscapeCase{"backslashBeforeQuote", "\\\"", "\"\\\\\\\"\""},
                      EscapeCase{"leadingSpace", " a", "\" a\""},
                      EscapeCase{"trailingSpace", "a ", "\"a \""}),
    CaseName{});

// ---- name structure

TEST(ParseName, KeepsRDNsAndAttributesInEncodingOrder) {
    // The third RDN is an empty SET, and the last attribute has a SEQUENCE as its value and an
    // extra element after it.
    const Bytes encoded =
        name({set({attribute(c, printableString("RS"))}),
              set({attribute(cn, utf8String("A")), attribute(serialNumber, printableString("1"))}), set({}),
              set({sequence({oid(o), tlv(0x30, utf8String("x")), utf8String("ignored")})})});
    // parseName takes the contents of the Name, so the identifier and its length octet are cut
    // off. Two is right only while the contents stay below 128 octets; here they are 60.
    const auto rdns = detail::parseName(Bytes(encoded.begin() + 2, encoded.end()));
    // The empty SET keeps its place as an RDN without attributes. The constructed value is kept
    // with its inner element as contents, and the element after the value leaves no trace.
    const std::vector<RDN> expected{{attr(c, 0x13, octets("RS"))},
                                    {attr(cn, 0x0C, octets("A")), attr(serialNumber, 0x13, octets("1"))},
                                    {},
                                    {attr(o, 0x30, utf8String("x"))}};
    EXPECT_EQ(rdns, expected);
}

TEST(ParseName, EmptyNameHasNoRDNs) {
    // No contents is a valid name, told apart from the empty optional that a malformed one gives.
    EXPECT_EQ(detail::parseName({}), std::vector<RDN>{});
}

struct MalformedNameCase {
    const char* name;
    Bytes contents;  // of the Name SEQUENCE
};

class MalformedName : public ::testing::TestWithParam<MalformedNameCase> {};

// One fault rejects the whole name; RDNs read before it are not returned.
TEST_P(MalformedName, GivesNothing) {
    EXPECT_EQ(detail::parseName(GetParam().contents), std::nullopt);
}

// Stands in front of a fault in some rows, so that the first RDN cannot be the reason for the
// failure.
const Bytes goodRDN = set({attribute(cn, utf8String("A"))});

// Each level is broken in turn: the RDN, the attribute, its type and its value. The false lengths
// overshoot by different amounts: `setPastEnd` announces 32 octets for 10, `attributePastSetEnd` 9
// for 8, so only one octet too many, and `brokenType` 5 for 3. `brokenValue` uses 80, the
// indefinite length, and `valueOctetWithoutLength` ends right after the identifier.
INSTANTIATE_TEST_SUITE_P(
    Shapes, MalformedName,
    ::testing::Values(
        MalformedNameCase{"rdnNotASet", sequence({attribute(cn, utf8String("A"))})},
        MalformedNameCase{"loneSetIdentifier", hex("31")},
        MalformedNameCase{"trailingOctet", concat({goodRDN, hex("00")})},
        MalformedNameCase{"setPastEnd", tlvWithLength(0x31, hex("20"), attribute(cn, utf8String("A")))},
        MalformedNameCase{"secondRDNBroken", concat({goodRDN, set({set({})})})},
        MalformedNameCase{"attributeNotASequence", set({set({oid(cn), utf8String("A")})})},
        MalformedNameCase{"attributePastSetEnd",
                          set({tlvWithLength(0x30, hex("09"), concat({oid(cn), utf8String("A")}))})},
        MalformedNameCase{"emptyAttribute", set({sequence({})})},
        MalformedNameCase{"typeNotAnOID", set({sequence({utf8String("CN"), utf8String("A")})})},
        MalformedNameCase{"typeWithoutValue", set({sequence({oid(cn)})})},
        MalformedNameCase{"brokenType", set({sequence({tlvWithLength(0x06, hex("05"), hex("55 04 03"))})})},
        MalformedNameCase{"brokenValue",
                          set({sequence({oid(cn), tlvWithLength(0x0C, hex("80"), octets("A"))})})},
        MalformedNameCase{"valueOctetWithoutLength", set({sequence({oid(cn), hex("0C")})})}),
    CaseName{});

// ---- the two string forms

struct FormsCase {
    const char* name;
    std::vector<RDN> rdns;
    std::string issuer;   // RFC 2253 form
    std::string subject;  // subject form
};

class NameForms : public ::testing::TestWithParam<FormsCase> {};

// Only the RDNs are reversed; attributes within one RDN keep their order, so O=B+CN=A does not
// turn around.
TEST_P(NameForms, AreWrittenLastRDNFirst) {
    EXPECT_EQ(detail::rfc2253Text(GetParam().rdns), GetParam().issuer);
    EXPECT_EQ(detail::javaText(GetParam().rdns), GetParam().subject);
}

std::string repeated(std::string_view part, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += part;
    return out;
}

// The issuer form separates with "," and "+", the subject form with ", " and " + ". Without a
// short name or a text the issuer form writes the OID and the whole element in hexadecimal:
// #130431323334 is tag 13, length 4 and "1234". The subject form turns to hexadecimal only when
// there is no text, and keeps the name, as in CN=#04026162. An empty RDN leaves nothing between
// its separators. In " #a,b " the number sign is not first, so it stays unescaped. 128 octets need
// the length 81 80.
INSTANTIATE_TEST_SUITE_P(
    Names, NameForms,
    ::testing::Values(
        FormsCase{"empty", {}, "", ""},
        FormsCase{"oneRDNPerAttribute",
                  {{attr(c, 0x13, octets("RS"))}, {text(o, "MUP")}, {text(cn, "X")}},
                  "CN=X,O=MUP,C=RS",
                  "CN=X, O=MUP, C=RS"},
        FormsCase{"multiValuedRDN",
                  {{text(c, "RS")}, {text(cn, "A"), attr(serialNumber, 0x13, octets("1234"))}},
                  "CN=A+2.5.4.5=#130431323334,C=RS",
                  "CN=A + SERIALNUMBER=1234, C=RS"},
        FormsCase{"multiValuedRDNKeepsItsOrder", {{text(o, "B"), text(cn, "A")}}, "O=B+CN=A", "O=B + CN=A"},
        FormsCase{"emptyRDN", {{text(c, "RS")}, {}, {text(cn, "X")}}, "CN=X,,C=RS", "CN=X, , C=RS"},
        FormsCase{"unnamedType", {{text("1.2.3.4", "x")}}, "1.2.3.4=#0c0178", "OID.1.2.3.4=x"},
        FormsCase{
            "namedTypeWithoutText", {{attr(cn, 0x04, octets("ab"))}}, "2.5.4.3=#04026162", "CN=#04026162"},
        FormsCase{"invalidBMPString", {{attr(cn, 0x1E, hex("01"))}}, "2.5.4.3=#1e0101", "CN=#1e0101"},
        FormsCase{"bmpString", {{attr(cn, 0x1E, hex("00 41 01 07"))}}, "CN=A\xC4\x87", "CN=A\xC4\x87"},
        FormsCase{"latin1Value", {{attr(o, 0x14, hex("D0 6F"))}}, "O=\xC3\x90o", "O=\xC3\x90o"},
        FormsCase{"emptyValue", {{text(cn, "")}}, "CN=", "CN="},
        FormsCase{"valuesEscapedAndQuoted", {{text(cn, " #a,b ")}}, "CN=\\ #a\\,b\\ ", "CN=\" #a,b \""},
        FormsCase{"backslashValue", {{text(cn, "a\\b")}}, "CN=a\\\\b", "CN=\"a\\\\b\""},
        FormsCase{"longValueHexHasLongLength",
                  {{text("1.2.3", std::string(128, 'a'))}},
                  "1.2.3=#0c8180" + repeated("61", 128),
                  "OID.1.2.3=" + std::string(128, 'a')}),
    CaseName{});

struct TypeNameCase {
    const char* name;
    const char* oid;
    const char* issuerName;   // empty when the issuer form writes the OID
    const char* subjectName;  // empty when the subject form writes OID.<oid>
};

class AttributeTypeNames : public ::testing::TestWithParam<TypeNameCase> {};

TEST_P(AttributeTypeNames, NameTheTypeInEachForm) {
    const auto& t = GetParam();
    const std::vector<RDN> rdns{{text(t.oid, "v")}};
    const std::string oid = t.oid;
    // The dereference looks at the first character, so a row must hold "" and not a null pointer
    // for a missing name. Without a name the issuer form writes the value "v" as its UTF8String
    // element 0c 01 76, while the subject form still writes it as text.
    EXPECT_EQ(detail::rfc2253Text(rdns), *t.issuerName ? std::string(t.issuerName) + "=v" : oid + "=#0c0176");
    EXPECT_EQ(detail::javaText(rdns), (*t.subjectName ? std::string(t.subjectName) : "OID." + oid) + "=v");
}

INSTANTIATE_TEST_SUITE_P(
    Types, AttributeTypeNames,
    ::testing::Values(
        TypeNameCase{"commonName", "2.5.4.3", "CN", "CN"}, TypeNameCase{"country", "2.5.4.6", "C", "C"},
        TypeNameCase{"locality", "2.5.4.7", "L", "L"}, TypeNameCase{"state", "2.5.4.8", "ST", "ST"},
        TypeNameCase{"organisation", "2.5.4.10", "O", "O"},
        TypeNameCase{"organisationalUnit", "2.5.4.11", "OU", "OU"},
        TypeNameCase{"street", "2.5.4.9", "STREET", "STREET"},
        TypeNameCase{"domainComponent", "0.9.2342.19200300.100.1.25", "DC", "DC"},
        TypeNameCase{"userID", "0.9.2342.19200300.100.1.1", "UID", "UID"},
        TypeNameCase{"serialNumber", "2.5.4.5", "", "SERIALNUMBER"},
        TypeNameCase{"givenName", "2.5.4.42", "", "GIVENNAME"},
        TypeNameCase{"surname", "2.5.4.4", "", "SURNAME"},
        TypeNameCase{"emailAddress", "1.2.840.113549.1.9.1", "", "EMAILADDRESS"},
        TypeNameCase{"title", "2.5.4.12", "", "T"}, TypeNameCase{"initials", "2.5.4.43", "", "INITIALS"},
        TypeNameCase{"generationQualifier", "2.5.4.44", "", "GENERATION"},
        TypeNameCase{"dnQualifier", "2.5.4.46", "", "DNQ"}, TypeNameCase{"pseudonym", "2.5.4.65", "", ""},
        TypeNameCase{"commonNamePrefixOnly", "2.5.4.30", "", ""},
        TypeNameCase{"userIDWithLongerLastArc", "0.9.2342.19200300.100.1.10", "", ""}),
    CaseName{});

}  // namespace
}  // namespace lumid::certinfo::test
