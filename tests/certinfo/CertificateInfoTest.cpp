// The certificate summary: which shapes are read, what is ignored, malformed input, and display names.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "DERBuilder.hpp"
#include "lumid/certinfo/CertificateInfo.hpp"

namespace lumid::certinfo::test {
namespace {

using namespace std::chrono;

Bytes hex(std::string_view text) {
    return bytesFromHex(text);
}

// Times are UTC in whole seconds, the same resolution as the ASN.1 times they are compared with.
constexpr sys_seconds at(year_month_day date, int hour, int minute, int second) {
    return sys_days{date} + hours{hour} + minutes{minute} + seconds{second};
}

// A certificate, part by part; each part is the complete encoding of its element(s).
struct CertificateParts {
    // 0x30 is the tag of a SEQUENCE; a test changes it to see that another tag is refused.
    std::uint8_t certificateTag = 0x30;
    std::uint8_t tbsTag = 0x30;
    int certificateLengthChange = 0;  // added to the true length of the contents
    int tbsLengthChange = 0;
    // The version sits in an explicit [0] wrapper, and the INTEGER 2 inside stands for version 3.
    Bytes version = tlv(0xA0, integer(hex("02")));
    // 0xC35A is 50010. The leading 00 keeps the INTEGER positive, since C3 has its top bit set.
    Bytes serial = integer(hex("00 C3 5A"));
    Bytes signatureAlgorithm = sequence({oid("1.2.840.113549.1.1.11"), tlv(0x05, {})});
    // Country, organisation, common name, in encoded order; the summary lists them the other way
    // round.
    Bytes issuer = name({set({attribute("2.5.4.6", printableString("RS"))}),
                         set({attribute("2.5.4.10", utf8String("MUP"))}),
                         set({attribute("2.5.4.3", utf8String("MUP Građani CA 4"))})});
    // One time of each permitted type, so both are read in every test that starts from the
    // standard parts. The two-digit year 24 stands for 2024.
    Bytes validity = sequence({utcTime("240229123456Z"), generalizedTime("20340228235959Z")});
    // The comma in the organisational unit makes the summary quote that value, and the two
    // attributes in the last SET make it join them with a plus sign.
    Bytes subject = name({set({attribute("2.5.4.6", printableString("RS"))}),
                          set({attribute("2.5.4.11", utf8String("Uprava, Beograd"))}),
                          set({attribute("2.5.4.3", utf8String("Petar Petrović")),
                               attribute("2.5.4.5", printableString("PNORS-1234567890123"))})});
    // SubjectPublicKeyInfo and extensions.
    Bytes rest =
        concat({sequence({sequence({oid("1.2.840.113549.1.1.1"), tlv(0x05, {})}), tlv(0x03, hex("00 01"))}),
                tlv(0xA3, sequence({}))});
    // Signature algorithm and value of the certificate.
    Bytes signature =
        concat({sequence({oid("1.2.840.113549.1.1.11"), tlv(0x05, {})}), tlv(0x03, hex("00 AB CD"))});
    // Put after the certificate and not counted in its length.
    Bytes trailing;
};

// What CertificateParts{} gives.
CertificateInfo standardSummary() {
    // Both names run from the last SET to the first. The issuer text separates them with a bare
    // comma; the subject text uses a comma and a space, puts spaces around the plus sign and
    // quotes the value that contains a comma.
    return CertificateInfo{
        "50010", "CN=MUP Građani CA 4,O=MUP,C=RS",
        "CN=Petar Petrović + SERIALNUMBER=PNORS-1234567890123, OU=\"Uprava, Beograd\", C=RS",
        at(2024y / February / 29, 12, 34, 56), at(2034y / February / 28, 23, 59, 59)};
}

struct Encoded {
    Bytes der;
    std::size_t subjectEnd;  // offset just past the subject
};

// Only the stated length moves by `lengthChange`; the contents stay whole. A change of 1 therefore
// makes the element claim the first octet of whatever follows it.
Bytes wrap(std::uint8_t tag, const Bytes& contents, int lengthChange) {
    const auto length = static_cast<std::size_t>(static_cast<int>(contents.size()) + lengthChange);
    return tlvWithLength(tag, lengthOctets(length), contents);
}

// The order is fixed by the TBSCertificate structure. A part that a test has cleared adds no
// octets, so the next part moves into its place.
Bytes tbsContentsOf(const CertificateParts& p) {
    return concat({p.version, p.serial, p.signatureAlgorithm, p.issuer, p.validity, p.subject, p.rest});
}

Encoded encode(const CertificateParts& p) {
    const Bytes tbsContents = tbsContentsOf(p);
    const Bytes tbs = wrap(p.tbsTag, tbsContents, p.tbsLengthChange);
    const Bytes certificate = wrap(p.certificateTag, concat({tbs, p.signature}), p.certificateLengthChange);
    // What the certificate has beyond its two parts is the outer tag and length; what the
    // TBSCertificate has beyond its contents is the inner one. Measuring them keeps the offset
    // right whatever form the lengths take.
    const std::size_t headers =
        (certificate.size() - tbs.size() - p.signature.size()) + (tbs.size() - tbsContents.size());
    // Everything up to `rest` ends with the subject. With headers of 4 and 3 octets, 236 octets of
    // contents and a `rest` of 25, the subject ends at 7 + 236 - 25 = 218. The trailing octets
    // come later and do not count.
    return {concat({certificate, p.trailing}), headers + tbsContents.size() - p.rest.size()};
}

// `change` gets a fresh set of standard parts and alters them in place. No case has a summary of
// its own: it must give the standard one or none, so a readable change may not alter any
// summarised value.
struct ShapeCase {
    const char* name;
    std::function<void(CertificateParts&)> change;
    bool summarised;  // to standardSummary()
};

class CertificateShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(CertificateShape, IsSummarisedOnlyWhenReadable) {
    CertificateParts parts;
    GetParam().change(parts);
    const auto info = CertificateInfo::fromDER(encode(parts).der);
    if (GetParam().summarised) {
        // The whole summary is compared, so input that is accepted but read from the wrong place
        // fails as well.
        EXPECT_EQ(info, standardSummary());
    } else {
        EXPECT_EQ(info, std::nullopt);
    }
}

// The cases follow the order of the encoding. Up to the end of the subject, a wrong tag, a missing
// element or a length past the parent gives no summary, except where a part is skipped unread,
// such as the contents of the version and of the signature algorithm. What comes after the subject
// may be missing or nonsense, as long as the outer length still fits the input.
INSTANTIATE_TEST_SUITE_P(
    Shapes, CertificateShape,
    ::testing::Values(
        ShapeCase{"standard", [](CertificateParts&) {}, true},
        ShapeCase{"withoutVersion", [](CertificateParts& p) { p.version.clear(); }, true},
        ShapeCase{"versionContentsNotChecked", [](CertificateParts& p) { p.version = tlv(0xA0, hex("FF")); },
                  true},
        // A version that does not read leaves the reader on it, so no serial number follows; its length
        // octets are never taken for the end of the element. Each of these is followed by a whole
        // certificate body that would read from there.
        ShapeCase{"versionLengthPastEnd", [](CertificateParts& p) { p.version = hex("A0 84 7F FF FF FF"); },
                  false},
        ShapeCase{"versionIndefinite", [](CertificateParts& p) { p.version = hex("A0 80"); }, false},
        ShapeCase{"versionFiveLengthOctets", [](CertificateParts& p) { p.version = hex("A0 85"); }, false},
        ShapeCase{"versionLengthOctetFF", [](CertificateParts& p) { p.version = hex("A0 FF"); }, false},
        ShapeCase{"versionContentsPastEnd", [](CertificateParts& p) { p.version = hex("A0 83 7F FF FF"); },
                  false},
        ShapeCase{"longFormLengths",
                  [](CertificateParts& p) {
                      // Four length octets with leading zeros still mean 3. DER demands the
                      // shortest form, but the reader accepts this longer one.
                      p.serial = tlvWithLength(0x02, hex("84 00 00 00 03"), hex("00 C3 5A"));
                      // A length of 0 in the long form: the algorithm may be empty, but its
                      // SEQUENCE has to be there.
                      p.signatureAlgorithm = tlvWithLength(0x30, hex("81 00"), {});
                  },
                  true},
        ShapeCase{"signatureAlgorithmNotRead",
                  [](CertificateParts& p) { p.signatureAlgorithm = sequence({}); }, true},
        ShapeCase{"validityTailNotRead",
                  [](CertificateParts& p) {
                      // The stray FF follows the second time inside the SEQUENCE, where nothing
                      // more is read.
                      p.validity =
                          sequence({utcTime("240229123456Z"), generalizedTime("20340228235959Z"), hex("FF")});
                  },
                  true},
        ShapeCase{"publicKeyAndExtensionsNotRead", [](CertificateParts& p) { p.rest = hex("FF 80 00 04"); },
                  true},
        ShapeCase{"nothingAfterSubject", [](CertificateParts& p) { p.rest.clear(); }, true},
        ShapeCase{"certificateSignatureNotRead", [](CertificateParts& p) { p.signature = hex("FF FF"); },
                  true},
        ShapeCase{"trailingOctetsIgnored", [](CertificateParts& p) { p.trailing = hex("00 30 80 FF"); },
                  true},
        ShapeCase{"tbsLengthCoversSignatureOctet", [](CertificateParts& p) { p.tbsLengthChange = 1; }, true},
        ShapeCase{"certificateNotASequence", [](CertificateParts& p) { p.certificateTag = 0x31; }, false},
        ShapeCase{"certificateLengthPastEnd", [](CertificateParts& p) { p.certificateLengthChange = 1; },
                  false},
        ShapeCase{"tbsNotASequence", [](CertificateParts& p) { p.tbsTag = 0x31; }, false},
        ShapeCase{"tbsLengthPastCertificate",
                  [](CertificateParts& p) {
                      // Without the signature the TBSCertificate is the last element, so its one
                      // extra octet lies beyond the certificate. With the signature in place that
                      // octet would exist, which is the readable case
                      // `tbsLengthCoversSignatureOctet`.
                      p.signature.clear();
                      p.tbsLengthChange = 1;
                  },
                  false},
        ShapeCase{"serialNotAnInteger", [](CertificateParts& p) { p.serial = tlv(0x03, hex("00 C3 5A")); },
                  false},
        ShapeCase{"serialMissing", [](CertificateParts& p) { p.serial.clear(); }, false},
        ShapeCase{"signatureAlgorithmMissing", [](CertificateParts& p) { p.signatureAlgorithm.clear(); },
                  false},
        ShapeCase{"signatureAlgorithmNotASequence",
                  [](CertificateParts& p) { p.signatureAlgorithm = oid("1.2.840.113549.1.1.11"); }, false},
        ShapeCase{"issuerNotASequence", [](CertificateParts& p) { p.issuer[0] = 0x31; }, false},
        ShapeCase{"issuerNotAName",
                  [](CertificateParts& p) {
                      // A name is a SEQUENCE of SETs; here the attribute is wrapped in a SEQUENCE
                      // instead, with everything else well formed.
                      p.issuer = sequence({sequence({attribute("2.5.4.3", utf8String("X"))})});
                  },
                  false},
        ShapeCase{"validityMissing", [](CertificateParts& p) { p.validity.clear(); }, false},
        ShapeCase{"validityNotASequence", [](CertificateParts& p) { p.validity[0] = 0x31; }, false},
        ShapeCase{"validityWithOneTime",
                  [](CertificateParts& p) { p.validity = sequence({utcTime("240229123456Z")}); }, false},
        ShapeCase{"notBeforeWithFraction",
                  [](CertificateParts& p) {
                      // Only the fraction .5 differs from a readable time, so it is refused rather
                      // than cut off.
                      p.validity = sequence(
                          {generalizedTime("20240229123456.5Z"), generalizedTime("20340228235959Z")});
                  },
                  false},
        ShapeCase{"notAfterNotATime",
                  [](CertificateParts& p) {
                      // The text is a correct time, but tag 04 makes it an OCTET STRING: the tag
                      // decides, not the contents.
                      p.validity = sequence({utcTime("240229123456Z"), tlv(0x04, octets("20340228235959Z"))});
                  },
                  false},
        ShapeCase{"notAfterPastValidity",
                  [](CertificateParts& p) {
                      // The time has 15 octets and claims 0x10, that is 16. The missing octet
                      // would have to come from beyond the validity SEQUENCE, which ends right
                      // here.
                      p.validity = sequence({utcTime("240229123456Z"),
                                             tlvWithLength(0x18, hex("10"), octets("20340228235959Z"))});
                  },
                  false},
        ShapeCase{"subjectMissing",
                  [](CertificateParts& p) {
                      p.subject.clear();
                      // Without this the public key's SEQUENCE would move up to where the subject
                      // is read, and the case would test a wrong name instead of a missing one.
                      p.rest.clear();
                  },
                  false},
        ShapeCase{"subjectNotAName",
                  [](CertificateParts& p) { p.subject = name({set({sequence({oid("2.5.4.3")})})}); }, false},
        ShapeCase{"subjectPastTBS",
                  [](CertificateParts& p) {
                      // Leaves the subject as the last element, so that the octet claimed below
                      // lies outside the TBSCertificate and not in the public key.
                      p.rest.clear();
                      // Octet 1 is the subject's length; it now claims one octet more than there
                      // is.
                      ++p.subject[1];
                  },
                  false}),
    CaseName{});

struct SerialCase {
    const char* name;
    Bytes contents;
    std::optional<std::string> decimal;  // nothing: the certificate has no summary
};

// `size` octets: `first`, then `fill`.
Bytes serialContents(std::size_t size, std::uint8_t first, std::uint8_t fill) {
    // `size` must be at least 1, because the first octet is overwritten without a check.
    Bytes contents(size, fill);
    contents.front() = first;
    return contents;
}

class SerialNumberLength : public ::testing::TestWithParam<SerialCase> {};

// Converting a serial to decimal costs the square of its length; a card with a mebibyte serial
// would stall every summary for minutes if the length were not checked first.
TEST_P(SerialNumberLength, IsBoundedBeforeTheConversion) {
    CertificateParts parts;
    // The other parts stay standard, so the serial alone decides the result.
    parts.serial = integer(GetParam().contents);
    const auto info = CertificateInfo::fromDER(encode(parts).der);
    if (!GetParam().decimal) {
        // A serial that is too long costs the whole summary; there is no summary with an empty
        // serial.
        EXPECT_EQ(info, std::nullopt);
        return;
    }
    auto expected = standardSummary();
    expected.serialNumber = *GetParam().decimal;
    EXPECT_EQ(info, expected);
}

// The bound is 64 octets of contents: 64 are converted, 65 are not, even when the first is a zero
// that leaves 64 significant ones. Octets are read as an unsigned number, so twenty FF give 2^160
// - 1 and not -1, and 01 followed by 63 zeros gives 2^504.
INSTANTIATE_TEST_SUITE_P(
    Serials, SerialNumberLength,
    ::testing::Values(
        SerialCase{"twentyOctets", serialContents(20, 0xFF, 0xFF),
                   "1461501637330902918203684832716283019655932542975"},
        SerialCase{
            "atTheBound", serialContents(64, 0x01, 0x00),
            "5237424972633826992021103514924158643546627273668903663173266188953814074247479287813232147721"
            "4466514414186946040961136147476104734166288853256441430016"},
        SerialCase{
            "atTheBoundAllOnesIsNotNegative", serialContents(64, 0xFF, 0xFF),
            "1340780792994259709957402499820584612747936582059239337772356144372176403007354697680187429816"
            "6903427690031858186486050853753882811946569946433649006084095"},
        // Leading zero octets count towards the length as encoded, not towards the value.
        SerialCase{"oneAtTheBoundAfterLeadingZeros", concat({Bytes(63, 0x00), hex("01")}), "1"},
        SerialCase{"zeroAtTheBound", Bytes(64, 0x00), "0"},
        SerialCase{"onePastTheBound", serialContents(65, 0x01, 0x00), std::nullopt},
        SerialCase{"onePastTheBoundWithALeadingZero", serialContents(65, 0x00, 0x7F), std::nullopt},
        SerialCase{"aMebibyte", serialContents(std::size_t{1} << 20, 0x01, 0x00), std::nullopt}),
    CaseName{});

// A name without any SETs is still a readable name, so the summary exists and only its texts are
// empty. The serial number shows that the rest was read as usual.
TEST(CertificateInfo, EmptyNamesGiveEmptyTexts) {
    CertificateParts parts;
    parts.issuer = name({});
    parts.subject = name({});
    const auto info = CertificateInfo::fromDER(encode(parts).der);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->issuerRFC2253, "");
    EXPECT_EQ(info->subjectJava, "");
    EXPECT_EQ(info->displayName(), "");
    EXPECT_EQ(info->serialNumber, "50010");
}

TEST(CertificateInfo, EveryTruncationGivesNothing) {
    const Bytes der = encode(CertificateParts{}).der;
    // Makes sure the uncut certificate reads, as otherwise the loop would pass for a reader that
    // refuses everything.
    ASSERT_TRUE(CertificateInfo::fromDER(der));
    // Starts with empty input and stops one octet short of the whole. Even a cut in the signature,
    // which is not read, gives nothing, because the outer length then runs past the input.
    for (std::size_t size = 0; size < der.size(); ++size) {
        EXPECT_EQ(CertificateInfo::fromDER(ByteView(der).first(size)), std::nullopt) << "size " << size;
    }
}

TEST(CertificateInfo, IndefiniteAndFiveOctetLengthsGiveNothing) {
    const CertificateParts parts;
    const Bytes tbsContents = tbsContentsOf(parts);
    const Bytes tbs = tlv(0x30, tbsContents);
    // Each form wraps exactly its contents; the indefinite one ends with the end-of-contents octets.
    const auto forms = [](const Bytes& contents) {
        // The size is written into the last two of the five length octets, high octet first, so
        // 259 becomes 85 00 00 00 01 03. This holds for contents below 65536 octets. As the stated
        // size is right, only the form can be the reason for refusal.
        const auto size = contents.size();
        return std::vector<Bytes>{concat({hex("80"), contents, hex("00 00")}),
                                  concat({Bytes{0x85, 0x00, 0x00, 0x00, static_cast<std::uint8_t>(size >> 8),
                                                static_cast<std::uint8_t>(size)},
                                          contents})};
    };
    // First the outer SEQUENCE takes each form, around a TBSCertificate with an ordinary length.
    for (const Bytes& lengthAndContents : forms(concat({tbs, parts.signature}))) {
        EXPECT_EQ(CertificateInfo::fromDER(concat({hex("30"), lengthAndContents})), std::nullopt);
    }
    // Then the TBSCertificate takes each form inside an outer SEQUENCE of ordinary length, so the
    // inner header has to be checked as well.
    for (const Bytes& lengthAndContents : forms(tbsContents)) {
        EXPECT_EQ(
            CertificateInfo::fromDER(sequence({concat({hex("30"), lengthAndContents}), parts.signature})),
            std::nullopt);
    }
}

TEST(CertificateInfo, TruncatedTBSCertificateIsReadOnlyWithTheWholeSubject) {
    // The TBSCertificate cut short but wrapped with correct lengths, so that every inner element in turn
    // runs past the end of its parent.
    const CertificateParts parts;
    const Bytes tbsContents = tbsContentsOf(parts);
    // Counted from the start of the TBSCertificate contents, unlike `Encoded::subjectEnd`, which
    // counts from the start of the certificate.
    const std::size_t subjectEnd = tbsContents.size() - parts.rest.size();
    // Runs up to and including the full size, so the last round is the uncut TBSCertificate.
    for (std::size_t size = 0; size <= tbsContents.size(); ++size) {
        const Bytes der = sequence({tlv(0x30, ByteView(tbsContents).first(size)), parts.signature});
        const auto info = CertificateInfo::fromDER(der);
        // From the last octet of the subject onwards a cut changes nothing. At exactly
        // `subjectEnd` the subject is the last element and still reads.
        if (size >= subjectEnd) {
            EXPECT_EQ(info, standardSummary()) << "size " << size;
        } else {
            EXPECT_EQ(info, std::nullopt) << "size " << size;
        }
    }
}

TEST(CertificateInfo, DamagedOctetsNeverCrashAndDoNotMatterAfterTheSubject) {
    const auto [der, subjectEnd] = encode(CertificateParts{});
    for (std::size_t i = 0; i < der.size(); ++i) {
        // These values hit the reader's decisions: 02, 30 and 31 are tags of INTEGER, SEQUENCE and
        // SET, 7F is the longest short length, 80 the indefinite form, and 81, 84, 85 and FF
        // announce further length octets.
        for (const std::uint8_t value : {0x00, 0x01, 0x02, 0x30, 0x31, 0x7F, 0x80, 0x81, 0x84, 0x85, 0xFF}) {
            Bytes damaged = der;
            damaged[i] = value;
            // Called for damage before the subject's end too, although nothing is expected of the
            // result there: a changed letter may still read, a changed tag may not. The call only
            // has to return.
            const auto info = CertificateInfo::fromDER(damaged);
            if (i >= subjectEnd) {
                EXPECT_EQ(info, standardSummary()) << "offset " << i << " value " << int{value};
            }
        }
    }
}

// ---- display names

std::string trimmedBlanks(const std::string& text) {
    // Only spaces and tabs count as blanks, so a line feed or carriage return at either end stays
    // part of the name.
    const auto first = text.find_first_not_of(" \t");
    // A text of blanks alone gives an empty one; a given name of one space with the surname B thus
    // ends up as a space followed by B.
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The same rules, worded as the regular expressions themselves (ECMAScript).
std::string displayNameByRegex(const std::string& subject) {
    // At least one character must come before the next comma. An empty value is therefore passed
    // over in favour of a later match, even inside a longer word such as XGIVENNAME. Plus signs
    // and quotes do not end the value.
    static const std::regex givenName{"GIVENNAME=([^,]+)"};
    static const std::regex surname{"SURNAME=([^,]+)"};
    // The lazy group stops at the first place where a space, 13 digits, a hyphen, 13 digits, a
    // comma, a space and at least one more character follow. The dot does not match line breaks,
    // so one inside the name or at the end of the subject prevents a match.
    static const std::regex commonName{R"(CN=(.+?) \d{13}-\d{13}, .+$)"};
    std::smatch given;
    std::smatch family;
    // Both parts are needed; with only one of them the common name decides. The order in the
    // subject does not matter, as the given name is put first.
    if (std::regex_search(subject, given, givenName) && std::regex_search(subject, family, surname)) {
        return trimmedBlanks(given[1]) + ' ' + trimmedBlanks(family[1]);
    }
    std::smatch common;
    if (std::regex_search(subject, common, commonName)) return common[1];
    return {};
}

// `subject` is in the form of `subjectJava`; an empty `displayName` means that no pattern applies.
struct DisplayNameCase {
    const char* name;
    std::string subject;
    std::string displayName;
};

class DisplayName : public ::testing::TestWithParam<DisplayNameCase> {};

TEST_P(DisplayName, FollowsTheNamePatterns) {
    // Only the subject text is filled in; the other fields keep their defaults, so the name has to
    // come from that text.
    CertificateInfo info;
    info.subjectJava = GetParam().subject;
    EXPECT_EQ(info.displayName(), GetParam().displayName);
    // Checks the expected text in the table as well: a wrong entry would disagree with the regular
    // expressions.
    EXPECT_EQ(info.displayName(), displayNameByRegex(GetParam().subject));
}

// Some results look odd but follow from the patterns. In `valueRunsToTheComma` the given name
// takes in the plus sign and the surname after it, and the surname is then found once more. In
// `longerNameWhenNeeded` the first pair of numbers is followed by a space instead of a comma, so
// it becomes part of the name and the second pair ends it. In `fourteenDigits` a digit stands
// where the comma should be, so nothing matches.
INSTANTIATE_TEST_SUITE_P(
    Subjects, DisplayName,
    ::testing::Values(
        DisplayNameCase{"givenNameAndSurname",
                        "SERIALNUMBER=PNORS-1234567890123, GIVENNAME=Petar, SURNAME=Petrović, "
                        "CN=Petar Petrović 1234567890123-9876543210987, C=RS",
                        "Petar Petrović"},
        DisplayNameCase{"blanksTrimmed", "GIVENNAME= \tPetar\t , SURNAME=\t Petrović  ", "Petar Petrović"},
        DisplayNameCase{"lineBreaksKept", "GIVENNAME=\nA, SURNAME=B\r", "\nA B\r"},
        DisplayNameCase{"surnameFirst", "SURNAME=B, GIVENNAME=A", "A B"},
        DisplayNameCase{"valueRunsToTheComma", "GIVENNAME=A + SURNAME=B, C=RS", "A + SURNAME=B B"},
        DisplayNameCase{"quotedValueCutAtItsComma", "GIVENNAME=\"A, B\", SURNAME=C", "\"A C"},
        DisplayNameCase{"blankGivenName", "GIVENNAME= , SURNAME=B", " B"},
        DisplayNameCase{"emptyGivenNameSkipped", "GIVENNAME=, XGIVENNAME=A, SURNAME=B", "A B"},
        DisplayNameCase{"onlyEmptyGivenName", "GIVENNAME=, SURNAME=B, CN=A 1234567890123-1234567890123, C=RS",
                        "A"},
        DisplayNameCase{"givenNameWithoutSurname", "GIVENNAME=A, CN=Petar 1234567890123-1234567890123, C=RS",
                        "Petar"},
        DisplayNameCase{"commonName", "CN=Petar Petrović 1234567890123-9876543210987, C=RS",
                        "Petar Petrović"},
        DisplayNameCase{"commonNameNotFirst", "C=RS, CN=A B 1234567890123-1234567890123, O=MUP", "A B"},
        DisplayNameCase{"commonNameInsideAnotherValue", "O=XCN=A 1234567890123-1234567890123, C=RS", "A"},
        DisplayNameCase{"shortestName",
                        "CN=A 1111111111111-2222222222222, B 3333333333333-4444444444444, C=RS", "A"},
        DisplayNameCase{"longerNameWhenNeeded",
                        "CN=A 1234567890123-1234567890123 1234567890123-1234567890123, C=RS",
                        "A 1234567890123-1234567890123"},
        DisplayNameCase{"commonNameLast", "C=RS, CN=A 1234567890123-1234567890123", ""},
        DisplayNameCase{"nothingAfterTheSeparator", "CN=A 1234567890123-1234567890123, ", ""},
        DisplayNameCase{"twelveDigits", "CN=A 123456789012-1234567890123, C=RS", ""},
        DisplayNameCase{"fourteenDigits", "CN=A 1234567890123-12345678901234, C=RS", ""},
        DisplayNameCase{"noSpaceBeforeTheNumbers", "CN=A1234567890123-1234567890123, C=RS", ""},
        DisplayNameCase{"emptyName", "CN= 1234567890123-1234567890123, C=RS", ""},
        DisplayNameCase{"lineFeedInName", "CN=A\nB 1234567890123-1234567890123, C=RS", ""},
        DisplayNameCase{"lineBreakBeforeCommonName", "O=X\r, CN=A 1234567890123-1234567890123, C=RS", "A"},
        DisplayNameCase{"carriageReturnAtTheEnd", "CN=A 1234567890123-1234567890123, C=RS\r", ""},
        DisplayNameCase{"neither", "CN=Petar Petrović, C=RS", ""}, DisplayNameCase{"empty", "", ""}),
    CaseName{});

}  // namespace
}  // namespace lumid::certinfo::test
