/*
 * Signs XML documents through XMLSigner with a FakeCard and checks the results as exact text, with
 * OpenSSL and with the xmlsec verifier. sign() parses the text into a Document and passes it to
 * signEnveloped(); verified() points the verifier at the last child of the root, where the new
 * Signature belongs. Refusals are told apart by stage: parsing, canonicalisation before the card
 * is asked, and the certificate after the card has signed, which the tests follow in card.calls.
 * Certificates with unusual names are made by changing and reissuing those of the shared
 * testPKI(). The last tests cover the failure texts and the Base64 payload functions.
 */
#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <algorithm>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "FakeCard.hpp"
#include "TestSupport.hpp"
#include "XmlSecVerifier.hpp"
#include "lumid/base/OpenSSL.hpp"
#include "lumid/base/SHA256.hpp"
#include "lumid/card/IDCardError.hpp"
#include "lumid/card/RSAPadding.hpp"
#include "lumid/smartbox/XMLSigner.hpp"

namespace lumid::smartbox::test {
namespace {

// The signer puts this line in front of its output whatever declaration the input had, with
// nothing between it and the next node.
const std::string declaration = R"(<?xml version="1.0" encoding="UTF-8" standalone="no"?>)";
// Also matches a Signature that was already in the input, so a search for the new one has to start
// behind the old one.
const std::string signatureStart = R"(<Signature xmlns="http://www.w3.org/2000/09/xmldsig#">)";
const std::string signatureEnd = "</Signature>";
// xmlsec1 checks the signature we appended: the last child of the root element.
const std::string lastChildOfRoot = "/*/*[last()]";

// Takes a string_view, so a std::string with a zero byte inside keeps its full length.
Bytes asBytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

std::string asText(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Covers both stages with a fixed alias and PIN. A Failure may come from the Document constructor,
// which parses, or from signEnveloped(), so tests that care about the stage look at the failure
// kind or at card.calls.
Bytes sign(std::string_view xml, FakeCard& card) {
    XMLSigner::Document document{asBytes(xml)};
    return XMLSigner::signEnveloped(document, card, "MUP-7102", "1234");
}

// Names the signature to check explicitly, because a document may hold an earlier Signature that
// would not verify.
bool verified(const std::string& signedXML, std::string* report = nullptr) {
    return verifiedByXmlSec(asBytes(signedXML), trustDirectory(), report, lastChildOfRoot);
}

// The text of the first element `name` (no attributes) in `xml`.
std::string elementText(const std::string& xml, const std::string& name) {
    const auto start = xml.find("<" + name + ">");
    const auto end = xml.find("</" + name + ">");
    // The marker is not empty and differs from real content, so a missing element fails both
    // comparisons and emptiness checks and shows its name in the message.
    if (start == std::string::npos || end == std::string::npos) return "<missing " + name + ">";
    // The 2 stands for the angle brackets around the name. For an element called a at position 0
    // the contents begin at 0 + 1 + 2 = 3.
    const auto contents = start + name.size() + 2;
    return xml.substr(contents, end - contents);
}

// Replaces the first occurrence only. Text that is not found is a test failure, since a change
// that did not happen would make the following check meaningless.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const auto position = text.find(from);
    EXPECT_NE(position, std::string::npos) << from;
    if (position != std::string::npos) text.replace(position, from.size(), to);
    return text;
}

// The body of a PEM block: the Base64 of the DER, here joined from its lines.
std::string pemBody(const std::string& pem) {
    std::string base64;
    // Starts behind the BEGIN line and stops at the first line that opens with five dashes, the
    // END line. The loop relies on each line of the body ending in a line feed.
    for (std::size_t line = pem.find('\n') + 1; pem.compare(line, 5, "-----") != 0;) {
        const auto end = pem.find('\n', line);
        base64 += pem.substr(line, end - line);
        line = end + 1;
    }
    return base64;
}

// Computes the digest as a DigestValue should show it, without going through XMLSigner.
std::string sha256Base64(std::string_view text) {
    const SHA256Digest digest =
        sha256(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    // Base64 turns each started group of 3 bytes into 4 characters. For the 32 bytes of SHA-256
    // that is 4 * 11 = 44, and EVP_EncodeBlock also writes a terminating zero, hence the + 1. The
    // resize to the returned length drops that zero again.
    std::string encoded(4 * ((digest.size() + 2) / 3) + 1, '\0');
    encoded.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                                            digest.data(), static_cast<int>(digest.size()))));
    return encoded;
}

// Checks the signature over the exact bytes the card received, independently of XML processing. A
// wrong canonical form and a wrong signature can thus be told apart.
bool rsaSHA256Verifies(const Bytes& message, const std::string& signatureBase64) {
    const auto signature = XMLSigner::decodePayload(signatureBase64);
    // Has to stay alive until the end of the function: X509_get0_pubkey() lends the key out of the
    // certificate and does not pass on ownership.
    const openssl::X509Ptr certificate = testPKI().certificate(sim::PKIRole::sign);
    const openssl::MessageDigestContextPtr context(EVP_MD_CTX_new());
    return context &&
           EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr,
                                X509_get0_pubkey(certificate.get())) == 1 &&
           EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(),
                            message.size()) == 1;
}

// An input and the text expected on either side of the new signature.
struct DocumentCase {
    const char* name;
    std::string input;
    // The output is the declaration, `before`, the new Signature element, then `after`.
    std::string before;
    // Starts with the end tag of the root, because the signature becomes the root's last child.
    std::string after;
};

class SignedDocument : public ::testing::TestWithParam<DocumentCase> {};

TEST_P(SignedDocument, KeepsTheDocumentAndAppendsAVerifiableSignature) {
    FakeCard card;
    const std::string output = asText(sign(GetParam().input, card));

    // The search begins where the new signature is expected, behind the declaration and `before`.
    // In the existingSignature row this skips the old Signature; searching from the start would
    // find that one.
    const auto signatureAt = output.find(signatureStart, declaration.size() + GetParam().before.size());
    ASSERT_NE(signatureAt, std::string::npos) << output;
    EXPECT_EQ(output.substr(0, signatureAt), declaration + GetParam().before);
    // Searched from the new signature onward, so an earlier closing tag cannot be taken for its
    // end.
    const auto signatureEndAt = output.find(signatureEnd, signatureAt);
    ASSERT_NE(signatureEndAt, std::string::npos) << output;
    EXPECT_EQ(output.substr(signatureEndAt + signatureEnd.size()), GetParam().after);

    std::string report;
    // Correct text around the signature is not enough: the verifier must also accept the document
    // as it was written out.
    EXPECT_TRUE(verified(output, &report)) << report << '\n' << output;
}

// Shows what writing out normalises and what it keeps. A byte order mark and the old declaration
// disappear, Latin-1 becomes UTF-8, an empty root gets a start and an end tag, and line feeds
// after the root go. Comments and processing instructions outside the root are set apart by one
// line feed. Inside the root white space, CDATA sections and character references such as the one
// for carriage return survive, while spacing and quotes between attributes are made uniform.
INSTANTIATE_TEST_SUITE_P(
    XMLSigner, SignedDocument,
    ::testing::Values(
        DocumentCase{"plain", "<Prijava><Iznos>100</Iznos></Prijava>", "<Prijava><Iznos>100</Iznos>",
                     "</Prijava>"},
        DocumentCase{"emptyRoot", "<r/>", "<r>", "</r>"},
        DocumentCase{"declarationAndTrailingLineFeeds",
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>x</r>\n\n", "<r>x", "</r>"},
        DocumentCase{"standaloneDeclaration", "<?xml version=\"1.0\" standalone=\"yes\"?><r>x</r>", "<r>x",
                     "</r>"},
        DocumentCase{"noDeclaration", "<r>x</r>", "<r>x", "</r>"},
        DocumentCase{"byteOrderMark", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>x</r>",
                     "<r>x", "</r>"},
        DocumentCase{"byteOrderMarkWithoutDeclaration", "\xEF\xBB\xBF<r>x</r>", "<r>x", "</r>"},
        DocumentCase{"comments", "<!-- pre --><r><!-- u --><a>1</a></r><!-- post -->",
                     "<!-- pre -->\n<r><!-- u --><a>1</a>", "</r>\n<!-- post -->"},
        DocumentCase{
            "processingInstructionBeforeRoot",
            "<?xml version=\"1.0\"?>\n<?xml-stylesheet type=\"text/xsl\" href=\"obrazac.xsl\"?>\n<r>x</r>",
            "<?xml-stylesheet type=\"text/xsl\" href=\"obrazac.xsl\"?>\n<r>x", "</r>"},
        DocumentCase{"defaultNamespace", "<r xmlns=\"urn:porez\"><a>1</a></r>",
                     "<r xmlns=\"urn:porez\"><a>1</a>", "</r>"},
        DocumentCase{"prefixedNamespace", "<p:r xmlns:p=\"urn:p\"><p:a>1</p:a></p:r>",
                     "<p:r xmlns:p=\"urn:p\"><p:a>1</p:a>", "</p:r>"},
        DocumentCase{"existingSignature",
                     "<r><a>1</a><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignatureValue>old"
                     "</SignatureValue></Signature></r>",
                     "<r><a>1</a><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignatureValue>old"
                     "</SignatureValue></Signature>",
                     "</r>"},
        DocumentCase{"nonASCIIText", "<r ime=\"Đorđe\">Šćepanović — Ђорђе Шћепановић</r>",
                     "<r ime=\"Đorđe\">Šćepanović — Ђорђе Шћепановић", "</r>"},
        DocumentCase{"latin1Document", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\xE8\xE9</r>",
                     "<r>èé", "</r>"},
        DocumentCase{"whiteSpaceKept", "<r>\n  <a b=\"1\"  c='2'>x</a>\n</r>\n",
                     "<r>\n  <a b=\"1\" c=\"2\">x</a>\n", "</r>"},
        DocumentCase{"escapedCharacters", "<r a=\"&lt;&amp;&quot;&#9;\">&lt;x&gt; &amp; &#13;</r>",
                     "<r a=\"&lt;&amp;&quot;&#9;\">&lt;x&gt; &amp; &#13;", "</r>"},
        DocumentCase{"characterData", "<r><![CDATA[<a> & b]]></r>", "<r><![CDATA[<a> & b]]>", "</r>"}),
    CaseName());

// Builds the whole expected output from the certificate and the input and compares it in one
// piece, so an added space or a changed element order in the signature shows up.
TEST(XMLSigner, SignatureHasTheFixedShapeAndTheSignersCertificate) {
    FakeCard card;
    const std::string input = "<Prijava><Iznos>100</Iznos></Prijava>";
    const std::string output = asText(sign(input, card));

    const openssl::X509Ptr certificate = testPKI().certificate(sim::PKIRole::sign);
    // The serial number goes through a BIGNUM because KeyInfo writes it in decimal and it may
    // exceed the built-in integer types.
    const openssl::BignumPtr serial(ASN1_INTEGER_to_BN(X509_get_serialNumber(certificate.get()), nullptr));
    const openssl::StringPtr serialText(BN_bn2dec(serial.get()));
    const openssl::BIOPtr issuerBIO(BIO_new(BIO_s_mem()));
    // This flag prints the name from its last part to its first, separated by commas without a
    // space.
    X509_NAME_print_ex(issuerBIO.get(), X509_get_issuer_name(certificate.get()), 0, XN_FLAG_RFC2253);
    char* issuerData = nullptr;
    // Read the length first: the order in which a call's arguments are evaluated is unspecified.
    const long issuerSize = BIO_get_mem_data(issuerBIO.get(), &issuerData);
    const std::string issuer(issuerData, static_cast<std::size_t>(issuerSize));
    const auto& holder = testPKI().holder();
    // The subject uses a different form from the issuer: a space follows each comma and the
    // attribute names are spelled out. The order is again from the common name back to the
    // country.
    const std::string subject = "CN=" + holder.commonName(sim::PKIRole::sign) +
                                ", SERIALNUMBER=" + holder.serialNumber + ", GIVENNAME=" + holder.givenName +
                                ", SURNAME=" + holder.surname + ", C=RS";
    // Guards the distinction between the two name forms: the issuer must have no space after its
    // commas, unlike the subject above.
    ASSERT_EQ(issuer.find(", "), std::string::npos) << issuer;

    // SignedInfo as it stands in the document, without a namespace declaration of its own because
    // the surrounding Signature carries it. The digest can be taken from the raw input because
    // this input is already canonical: no declaration, no attributes and no empty element. With
    // the signature removed again, the same bytes remain.
    const std::string signedInfoBody =
        R"(<CanonicalizationMethod Algorithm="http://www.w3.org/TR/2001/REC-xml-c14n-20010315"/>)"
        R"(<SignatureMethod Algorithm="http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"/>)"
        R"(<Reference URI=""><Transforms><Transform Algorithm="http://www.w3.org/2000/09/xmldsig#enveloped-signature"/>)"
        R"(</Transforms><DigestMethod Algorithm="http://www.w3.org/2001/04/xmlenc#sha256"/>)"
        "<DigestValue>" +
        sha256Base64(input) + "</DigestValue></Reference>";
    // Taken from the output and not computed here. Its correctness is checked below against the
    // bytes that the card was given.
    const std::string signatureValue = elementText(output, "SignatureValue");
    EXPECT_EQ(output, declaration + "<Prijava><Iznos>100</Iznos>" + signatureStart + "<SignedInfo>" +
                          signedInfoBody + "</SignedInfo><SignatureValue>" + signatureValue +
                          "</SignatureValue><KeyInfo><X509Data>" + "<X509Certificate>" +
                          pemBody(testPKI().certificatePEM(sim::PKIRole::sign)) + "</X509Certificate>" +
                          "<X509IssuerSerial><X509IssuerName>" + issuer +
                          "</X509IssuerName><X509SerialNumber>" + serialText.get() +
                          "</X509SerialNumber></X509IssuerSerial><X509SubjectName>" + subject +
                          "</X509SubjectName></X509Data></KeyInfo>" + signatureEnd + "</Prijava>");

    // The card signed the canonical SignedInfo: the namespace in scope declared, empty elements written
    // out in full.
    ASSERT_EQ(card.calls.size(), 1u);
    // Derived from signedInfoBody by adding the inherited namespace and expanding the four empty
    // elements, innermost call first. The pattern that begins with #sha256 cannot hit the
    // signature method, whose name has rsa- between the hash sign and sha256.
    const std::string canonicalSignedInfo =
        R"(<SignedInfo xmlns="http://www.w3.org/2000/09/xmldsig#">)" +
        replaced(replaced(replaced(replaced(signedInfoBody, R"(20010315"/>)",
                                            R"(20010315"></CanonicalizationMethod>)"),
                                   R"(rsa-sha256"/>)", R"(rsa-sha256"></SignatureMethod>)"),
                          R"(enveloped-signature"/>)", R"(enveloped-signature"></Transform>)"),
                 R"(#sha256"/>)", R"(#sha256"></DigestMethod>)") +
        "</SignedInfo>";
    EXPECT_EQ(asText(card.calls[0].message), canonicalSignedInfo);
    // Ties the two halves together: the value written in the document must be the signature over
    // exactly the message the card saw.
    EXPECT_TRUE(rsaSHA256Verifies(card.calls[0].message, signatureValue));
    std::string report;
    EXPECT_TRUE(verified(output, &report)) << report;
}

// Inclusive canonicalisation puts inherited prefixes on SignedInfo even when they are unused, so p
// must appear. The root's default namespace must not, because Signature declares its own default
// and hides it. If the signer left p out, the verifier would compute different bytes and reject
// the signature.
TEST(XMLSigner, SignedInfoCarriesEveryNamespaceInScope) {
    FakeCard card;
    const std::string output = asText(sign("<p:r xmlns:p=\"urn:p\" xmlns=\"urn:porez\"><a/></p:r>", card));
    ASSERT_EQ(card.calls.size(), 1u);
    EXPECT_TRUE(
        asText(card.calls[0].message)
            .starts_with(R"(<SignedInfo xmlns="http://www.w3.org/2000/09/xmldsig#" xmlns:p="urn:p">)"))
        << asText(card.calls[0].message);
    std::string report;
    EXPECT_TRUE(verified(output, &report)) << report;
}

// A document, one replacement to make in its signed form, and whether the signature must survive
// it.
struct TamperCase {
    const char* name;
    std::string input;
    std::string from;
    std::string to;
    bool stillValid;
};

class Tampering : public ::testing::TestWithParam<TamperCase> {};

// What the digest covers: comments are left out; a processing instruction, the content and an
// earlier signature are in.
TEST_P(Tampering, ChangesTheVerdictOnlyForCoveredParts) {
    FakeCard card;
    const std::string output = asText(sign(GetParam().input, card));
    std::string report;
    // The untouched output has to verify first; otherwise a rejection after the change would prove
    // nothing.
    ASSERT_TRUE(verified(output, &report)) << report;
    EXPECT_EQ(verified(replaced(output, GetParam().from, GetParam().to), &report), GetParam().stillValid)
        << report;
}

// The two comment rows stay valid because the canonical form used leaves comments out. The
// earlierSignature row shows that the enveloped transform removes the signature being checked and
// no other, so changing the older one breaks the new one. A processing instruction counts even
// when it stands before the root.
INSTANTIATE_TEST_SUITE_P(
    XMLSigner, Tampering,
    ::testing::Values(TamperCase{"commentInside", "<r><!-- jedan --><a>1</a></r>", "jedan", "dva", true},
                      TamperCase{"commentBeforeRoot", "<!-- jedan --><r><a>1</a></r>", "jedan", "dva", true},
                      TamperCase{"content", "<r><!-- jedan --><a>1</a></r>", "<a>1</a>", "<a>2</a>", false},
                      TamperCase{"processingInstruction", "<?obrazac verzija=\"1\"?><r>x</r>",
                                 "verzija=\"1\"", "verzija=\"2\"", false},
                      TamperCase{
                          "earlierSignature",
                          "<r><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignatureValue>old"
                          "</SignatureValue></Signature></r>",
                          "old", "new", false}),
    CaseName());

// Follows the holder's names from the certificate through two layers of escaping, where doing one
// of them twice or in the wrong order would change the text.
TEST(XMLSigner, KeyInfoNamesTheCertificateTheCardReturned) {
    // Another holder on the same keys: the names in KeyInfo come from the returned certificate.
    sim::CertificateHolder holder;
    holder.givenName = "JOVANA";
    // The angle brackets need treatment in both layers: the name form puts such a value in quotes,
    // and XML text then writes the brackets as entities. The plain given name stays unquoted.
    holder.surname = "JOVANOVIĆ <MLAĐA>";
    holder.serialNumber = "0101990715001";
    FakeCard card;
    // The certificate is replaced before signing, so the signer has to take the names from what
    // the card returns.
    card.certificateDER = testPKI().withHolder(holder).certificateDER(sim::PKIRole::sign);
    const std::string output = asText(sign("<r/>", card));
    // Quoted as the subject form asks, then escaped as XML text asks.
    EXPECT_EQ(elementText(output, "X509SubjectName"),
              "CN=\"JOVANA JOVANOVIĆ &lt;MLAĐA&gt; 123456789 Sign\", SERIALNUMBER=0101990715001, "
              "GIVENNAME=JOVANA, SURNAME=\"JOVANOVIĆ &lt;MLAĐA&gt;\", C=RS");
    const std::string serial = elementText(output, "X509SerialNumber");
    EXPECT_FALSE(serial.empty());
    // Hexadecimal output would contain letters for most serial numbers, and a separator or a sign
    // would be caught as well.
    EXPECT_EQ(serial.find_first_not_of("0123456789"), std::string::npos) << "decimal: " << serial;
    std::string report;
    // The changed names do not disturb the signature, because the certificate still holds the
    // signing key and is still issued within the trusted chain.
    EXPECT_TRUE(verified(output, &report)) << report;
}

// The Sign certificate with `change` applied, issued again by the intermediate CA. With its issuer
// intact it still chains, so the verifier can check the signature made with it.
template <class Change>
Bytes reissuedSignCertificate(const Change& change) {
    // Works on a copy, since testPKI() is shared and other tests need its certificate unchanged.
    const openssl::X509Ptr certificate(X509_dup(testPKI().certificate(sim::PKIRole::sign).get()));
    EXPECT_TRUE(certificate);
    // Runs before X509_sign() so that the new signature covers the changed fields.
    change(*certificate);
    // X509_sign() returns the size of the signature, not 1, so success is tested as greater than
    // 0.
    EXPECT_GT(
        X509_sign(certificate.get(), testPKI().privateKey(sim::PKIRole::intermediate).get(), EVP_sha256()),
        0);
    // With a null pointer i2d_X509() allocates the output itself. The buffer goes to `owned` right
    // away so that it is freed on return.
    unsigned char* der = nullptr;
    const int size = i2d_X509(certificate.get(), &der);
    const openssl::BufferPtr owned(der);
    EXPECT_GT(size, 0);
    // A failed encoding returns a negative size. Clamping it to 0 gives empty bytes, so no
    // negative length reaches the range constructor, and the EXPECT above reports the fault.
    return Bytes(owned.get(), owned.get() + std::max(size, 0));
}

Bytes signCertificateWithEmptyNames(bool emptyIssuer, bool emptySubject) {
    return reissuedSignCertificate([&](X509& certificate) {
        // An X509_NAME without entries. Setting it as issuer or subject copies it, so one object
        // serves both calls and is freed when the lambda ends.
        const openssl::X509NamePtr empty(X509_NAME_new());
        EXPECT_TRUE(empty);
        if (emptyIssuer) {
            EXPECT_EQ(X509_set_issuer_name(&certificate, empty.get()), 1);
        }
        if (emptySubject) {
            EXPECT_EQ(X509_set_subject_name(&certificate, empty.get()), 1);
        }
    });
}

// Selects the name that gets the additional unit, since issuer and subject are written by
// different rules and each needs its own cases.
enum class NamePart { issuer, subject };

// The Sign certificate with one more OU in its issuer or subject name: an ASN.1 string of `type`
// whose octets are `value` as given, unchecked, as a hostile card could hold them.
Bytes signCertificateWithUnit(NamePart part, int type, std::string_view value) {
    return reissuedSignCertificate([&](X509& certificate) {
        // Both getters return the name inside the certificate and not a copy, so adding an entry
        // changes the certificate directly.
        X509_NAME* const name = part == NamePart::issuer ? X509_get_issuer_name(&certificate)
                                                         : X509_get_subject_name(&certificate);
        // The -1 appends the entry at the end and the 0 makes it a separate part of the name. As
        // names are written from last to first, the unit later appears at the front. Passing a
        // V_ASN1 type stores the octets as given, without converting them from another encoding.
        EXPECT_EQ(X509_NAME_add_entry_by_NID(name, NID_organizationalUnitName, type,
                                             reinterpret_cast<const unsigned char*>(value.data()),
                                             static_cast<int>(value.size()), -1, 0),
                  1);
    });
}

// OpenSSL refuses to encode a BMPString or UniversalString holding a surrogate. Such a subject unit
// is made by encoding a placeholder of the same length and then putting `value` in its place; the
// certificate's signature no longer matches, which the signer does not check.
Bytes signCertificateWithUnitOpenSSLRefuses(int type, const std::string& value) {
    // A BMPString uses 2 octets for a character, a UniversalString 4.
    const std::size_t unitSize = type == V_ASN1_BMPSTRING ? 2 : 4;
    std::string placeholder(value.size(), '\0');
    // Puts the letter into the lowest octet of each big-endian unit and leaves the others zero.
    // For a BMPString of 4 octets this gives zero, Z, zero, Z, two valid characters of the same
    // total length as `value`.
    for (std::size_t i = unitSize - 1; i < placeholder.size(); i += unitSize) placeholder[i] = 'Z';
    Bytes der = signCertificateWithUnit(NamePart::subject, type, placeholder);
    // A DER length fits in one octet below 128; the values used here have 4 or 8 octets. Longer
    // ones would need another form, and the search below would not find them.
    const auto tagAndLength = {static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(value.size())};
    Bytes encoded(tagAndLength);
    encoded.insert(encoded.end(), placeholder.begin(), placeholder.end());
    const auto at = std::search(der.begin(), der.end(), encoded.begin(), encoded.end());
    // If the placeholder is not found, the bytes are left alone and the test is marked as failed,
    // because copying to the end position would write outside the buffer.
    EXPECT_NE(at, der.end());
    // The 2 skips the tag and the length, which stay right because `value` is as long as the
    // placeholder.
    if (at != der.end()) std::copy(value.begin(), value.end(), at + 2);
    return der;
}

// Parses the output again without network access. The document is needed only as a yes or no, and
// unique_ptr frees it with libxml's own function.
bool wellFormed(const std::string& text) {
    const std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
        xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, XML_PARSE_NONET),
        xmlFreeDoc);
    return doc != nullptr;
}

// Which of the two names in the certificate is emptied.
struct EmptyNameCase {
    const char* name;
    bool emptyIssuer;
    bool emptySubject;
};

class EmptyName : public ::testing::TestWithParam<EmptyNameCase> {};

// An empty name is empty text content: a start and an end tag, never a self-closing element.
TEST_P(EmptyName, IsWrittenAsAnElementWithEmptyText) {
    FakeCard card;
    card.certificateDER = signCertificateWithEmptyNames(GetParam().emptyIssuer, GetParam().emptySubject);
    const std::string output = asText(sign("<r>x</r>", card));

    // Both elements are checked in each case, so emptying one name must leave the other one
    // filled.
    for (const auto& [element, empty] :
         {std::pair{std::string("X509IssuerName"), GetParam().emptyIssuer},
          std::pair{std::string("X509SubjectName"), GetParam().emptySubject}}) {
        SCOPED_TRACE(element);
        EXPECT_EQ(output.find("<" + element + "/>"), std::string::npos) << output;
        // A missing element would not pass as empty, because elementText() then returns its marker
        // text.
        EXPECT_EQ(elementText(output, element).empty(), empty) << output;
    }
    // With an empty issuer the certificate no longer names the CA that signed it, so the chain
    // cannot be built and verification is left out. An empty subject does not affect the chain.
    if (!GetParam().emptyIssuer) {
        std::string report;
        EXPECT_TRUE(verified(output, &report)) << report << '\n' << output;
    }
}

INSTANTIATE_TEST_SUITE_P(XMLSigner, EmptyName,
                         ::testing::Values(EmptyNameCase{"issuer", true, false},
                                           EmptyNameCase{"subject", false, true},
                                           EmptyNameCase{"both", true, true}),
                         CaseName());

// The parameter is the document itself, since there is nothing else to vary.
class NotXML : public ::testing::TestWithParam<std::string> {};

TEST_P(NotXML, IsRefusedWhenParsed) {
    try {
        // Constructing the Document is what parses. No card takes part, so the refusal cannot
        // depend on one.
        XMLSigner::Document document{asBytes(GetParam())};
        FAIL() << "parsed";
    } catch (const XMLSigner::Failure& failure) {
        EXPECT_EQ(failure.kind(), XMLSigner::Failure::Kind::notXML);
    }
}

// Covers missing or repeated roots, mismatched tags, a repeated attribute, an undeclared entity
// and a byte that is not UTF-8. The last row gives its length, 8, because the zero byte would
// otherwise end the string after the first 3 characters.
INSTANTIATE_TEST_SUITE_P(XMLSigner, NotXML,
                         ::testing::Values("", "not xml", "<r>", "<r></s>", "<?xml version=\"1.0\"?>",
                                           "<!-- only a comment -->", "<r/><s/>", "<r>\xFF</r>",
                                           "<r a=\"1\" a=\"2\"/>", "<r>&undeclared;</r>",
                                           std::string("<r>\0</r>", 8)));

class EntityReference : public ::testing::TestWithParam<std::string> {};

// Entities are neither loaded nor substituted, and canonical XML has no form for a reference: such a
// document cannot be signed, whatever the entity would hold.
TEST_P(EntityReference, CannotBeSigned) {
    FakeCard card;
    try {
        // The declaration comes from the parameter and the reference is the same in each row.
        // Parsing must accept the document, since the failure expected is canonicalization and not
        // notXML.
        sign(GetParam() + "<r>&e;</r>", card);
        FAIL() << "signed";
    } catch (const XMLSigner::Failure& failure) {
        EXPECT_EQ(failure.kind(), XMLSigner::Failure::Kind::canonicalization);
    }
    // The refusal comes before the card is asked, so it costs neither a signature nor a PIN entry.
    EXPECT_TRUE(card.calls.empty());
}

// A local file, a network address and a value given in the document itself. The last needs no
// loading at all and must fail too, which shows that the reference is the reason and not the
// failed access.
INSTANTIATE_TEST_SUITE_P(XMLSigner, EntityReference,
                         ::testing::Values("<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/hostname\">]>",
                                           "<!DOCTYPE r [<!ENTITY e SYSTEM \"http://127.0.0.1:9/e\">]>",
                                           "<!DOCTYPE r [<!ENTITY e \"unutra\">]>"));

// An element `root` declaring `declarations` prefixes, then `children` empty elements in them by turns.
std::string namespacedForm(int declarations, int children, const std::string& root = "r") {
    std::string form = "<" + root;
    for (int i = 0; i < declarations; ++i) {
        form += " xmlns:p" + std::to_string(i) + "=\"urn:lumid:" + std::to_string(i) + "\"";
    }
    form += ">";
    for (int i = 0; i < children; ++i) {
        // The prefixes rotate by index: with 2 declarations the children use p0, p1, p0 and so on.
        // Without declarations the plain name is used, which also avoids a remainder by zero.
        const std::string name = declarations == 0 ? "c" : "p" + std::to_string(i % declarations) + ":c";
        form += "<" + name + "/>";
    }
    return form + "</" + root + ">";
}

// `depth` nested elements declaring four prefixes each, 1,000 empty elements in the innermost.
std::string deeplyNamespacedForm(int depth) {
    std::string form;
    for (int level = 0; level < depth; ++level) {
        form += "<e";
        for (int i = 0; i < 4; ++i) {
            // The prefixes are numbered across levels, so none hides another and all stay in scope
            // further down: 250 levels of 4 give 1,000. The namespace names repeat, which makes no
            // difference to the number of declarations.
            form += " xmlns:p" + std::to_string(level * 4 + i) + "=\"urn:lumid:" + std::to_string(i) + "\"";
        }
        form += ">";
    }
    for (int i = 0; i < 1000; ++i) form += "<c/>";
    for (int level = 0; level < depth; ++level) form += "</e>";
    return form;
}

// The document is a function, so the large texts are built when a case runs and not while the
// table is set up.
struct NamespaceCase {
    const char* name;
    std::string (*document)();
    bool refused;
};

class NamespaceShape : public ::testing::TestWithParam<NamespaceCase> {};

// Canonicalisation's work grows with the square of the namespace declarations in scope of each
// element; a document that would take it seconds is refused before the card is asked.
TEST_P(NamespaceShape, IsBoundedBeforeCanonicalisation) {
    // The cost is the sum over the elements of the squared number of declarations in scope. In
    // atTheBound the root and 31 children make 32 elements, 32 * 1024 * 1024 = 33,554,432, which
    // is accepted; one more child is refused. In ordinaryLargeForm 5 declarations over 20,001
    // elements come to about 500,000.
    FakeCard card;
    try {
        const std::string output = asText(sign(GetParam().document(), card));
        // An accepted document must also verify, so the limit cannot be met by signing something
        // incomplete.
        EXPECT_FALSE(GetParam().refused) << "signed";
        std::string report;
        EXPECT_TRUE(verified(output, &report)) << report;
    } catch (const XMLSigner::Failure& failure) {
        EXPECT_TRUE(GetParam().refused) << failure.what();
        // Too much work is reported under the same kind as a canonicalisation that fails, and the
        // card must not have been called by then.
        EXPECT_EQ(failure.kind(), XMLSigner::Failure::Kind::canonicalization);
        EXPECT_TRUE(card.calls.empty());
    }
}

// 1,024 declarations in scope cost 2^20 per element: 32 elements reach the bound.
INSTANTIATE_TEST_SUITE_P(
    XMLSigner, NamespaceShape,
    ::testing::Values(
        NamespaceCase{"thousandDeclarationsThousandChildren", [] { return namespacedForm(1000, 1000); },
                      true},
        NamespaceCase{"twoThousandDeclarationsThousandChildren", [] { return namespacedForm(2000, 1000); },
                      true},
        NamespaceCase{"declarationsSpreadOverAncestors", [] { return deeplyNamespacedForm(250); }, true},
        NamespaceCase{"atTheBound", [] { return namespacedForm(1024, 31); }, false},
        NamespaceCase{"justOverTheBound", [] { return namespacedForm(1024, 32); }, true},
        NamespaceCase{"ordinaryLargeForm", [] { return namespacedForm(5, 20000); }, false},
        NamespaceCase{"largeFormWithoutNamespaces", [] { return namespacedForm(0, 200000); }, false},
        // The declarations of one subtree are out of scope for the many elements of another.
        NamespaceCase{
            "declarationsLeftBehindInASubtree",
            [] { return "<r>" + namespacedForm(1024, 20, "a") + namespacedForm(0, 20000, "b") + "</r>"; },
            false}),
    CaseName());

// `count` attributes `a0="v"`, `a1="v"`, ... as they stand in a start tag, each with `value`.
std::string attributes(int count, const std::string& value = "\"v\"") {
    std::string text;
    // The names are numbered to keep them distinct, since a repeated attribute would make the
    // document malformed for another reason. The value includes its quotes, so a case can choose
    // the quoting style.
    for (int i = 0; i < count; ++i) text += " a" + std::to_string(i) + "=" + value;
    return text;
}

// A complete document consisting of one empty element, or one child when it is placed inside
// another root.
std::string elementWith(int count, const std::string& value = "\"v\"") {
    return "<r" + attributes(count, value) + "/>";
}

// Holds finished text and not a function, so these documents are built when the table is
// evaluated.
struct AttributeCase {
    const char* name;
    std::string document;
    bool refused;
};

// GoogleTest finds this overload by the argument's type and uses it when it prints a parameter.
// Printing the name keeps documents with thousands of attributes out of the test log.
void PrintTo(const AttributeCase& attributeCase, std::ostream* out) {
    *out << attributeCase.name;
}

class AttributeCount : public ::testing::TestWithParam<AttributeCase> {};

// The parser's own work grows with the square of an element's attributes: a document with too many is
// refused before it is parsed, however its markup tries to hide them; ordinary documents are parsed.
TEST_P(AttributeCount, IsBoundedBeforeParsing) {
    try {
        // Parsing alone is tested here. The kind expected for a refusal is canonicalization even
        // for text that is not yet parsed, which sets it apart from notXML.
        XMLSigner::Document document{asBytes(GetParam().document)};
        EXPECT_FALSE(GetParam().refused) << "parsed";
    } catch (const XMLSigner::Failure& failure) {
        EXPECT_TRUE(GetParam().refused) << failure.what();
        EXPECT_EQ(failure.kind(), XMLSigner::Failure::Kind::canonicalization);
    }
}

std::string utf16LittleEndian(const std::string& ascii) {
    std::string wide = "\xFF\xFE";
    // The braces matter: they make a string of the two characters listed, the ASCII byte and a
    // zero. With parentheses the first value would be taken as a count.
    for (const char c : ascii) wide += std::string{c, '\0'};
    return wide;
}

// One element may have 1,024 attributes, and 1,025 are refused in either quoting style. Namespace
// declarations count too: replaced() changes just the first attribute of that row, so the 1,025
// are reached only if the one declaration is added to the 1,024 plain attributes. Equals signs in
// values, text or CDATA are not attributes, and a bracket or the other quote inside a value must
// not end the count early.
INSTANTIATE_TEST_SUITE_P(
    XMLSigner, AttributeCount,
    ::testing::Values(
        AttributeCase{"ordinary", "<r>" + elementWith(20) + "</r>", false},
        AttributeCase{"atTheBound", elementWith(1024), false},
        AttributeCase{"justOverTheBound", elementWith(1025), true},
        AttributeCase{"twentyThousand", elementWith(20000), true},
        AttributeCase{"singleQuoted", elementWith(1025, "'v'"), true},
        AttributeCase{"namespaceDeclarations", "<r" + replaced(attributes(1025), " a", " xmlns:a") + "/>",
                      true},
        AttributeCase{"manyElementsAtTheBound",
                      "<r>" +
                          [] {
                              std::string many;
                              // Eight elements with 1,024 attributes each make 8 * 1,048,576 =
                              // 8,388,608 units of squared work, which is still accepted.
                              for (int i = 0; i < 8; ++i) many += elementWith(1024);
                              return many;
                          }() +
                          "</r>",
                      false},
        // Each within the bound, together past the work the parser may spend.
        AttributeCase{"manyElementsTogetherPastTheWork",
                      "<r>" +
                          [] {
                              std::string many;
                              // The ninth element brings the sum to 9,437,184 and the document is
                              // refused, although no element is over its own limit.
                              for (int i = 0; i < 9; ++i) many += elementWith(1024);
                              return many;
                          }() +
                          "</r>",
                      true},
        AttributeCase{"equalsSignsInValues", "<r a=\"" + std::string(5000, '=') + "\"/>", false},
        AttributeCase{"equalsSignsInText", "<r>" + std::string(5000, '=') + "</r>", false},
        AttributeCase{"equalsSignsInCharacterData", "<r><![CDATA[>" + std::string(5000, '=') + "]]></r>",
                      false},
        AttributeCase{"closingBracketsInValues", elementWith(1025, "\"x>y\""), true},
        AttributeCase{"otherQuoteInValues", elementWith(1025, "\"it's\""), true},
        // A quote left open elsewhere must not make the attributes look like one long value.
        AttributeCase{"quoteInAComment", "<!-- \" --><r" + attributes(1025) + "/>", true},
        AttributeCase{"tagWithAnOpenValueInAComment", "<!-- <x y=\" --><r" + attributes(1025) + "/>", true},
        AttributeCase{"quoteInCharacterData", "<w><![CDATA[ \" ]]></w><r" + attributes(1025) + "/>", true},
        AttributeCase{"quoteInAProcessingInstruction", "<?p \" ?><r" + attributes(1025) + "/>", true},
        AttributeCase{"quoteInText", "<w>\"</w><r" + attributes(1025) + "/>", true},
        // Attribute defaults add attributes the element does not show.
        AttributeCase{"attributeDefaults", "<!DOCTYPE r [<!ATTLIST r a CDATA \"x\">]><r/>", true},
        AttributeCase{"parameterEntity", "<!DOCTYPE r [<!ENTITY  % d \"\">]><r/>", true},
        AttributeCase{"elementDeclaration", "<!DOCTYPE r [<!ELEMENT r ANY>]><r/>", false},
        // Markup counted as bytes must be ASCII bytes.
        AttributeCase{"latin2", "<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?><r>\xE8</r>", false},
        AttributeCase{"windows1250", "<?xml version='1.0' encoding='windows-1250'?><r>\x9A</r>", false},
        AttributeCase{"utf16", utf16LittleEndian("<r/>"), true},
        AttributeCase{"utf7", "<?xml version=\"1.0\" encoding=\"UTF-7\"?><r/>", true},
        AttributeCase{"secondEncoding", "<?xml version=\"1.0\" encoding=\"UTF-8\" encoding=\"UTF-7\"?><r/>",
                      true},
        AttributeCase{"encodingWithoutBlank", "<?xml version=\"1.0\"encoding=\"UTF-7\"?><r/>", true},
        AttributeCase{"ebcdic",
                      "\x4C\x6F\xA7\x94\x93\x40\xA5\x85\x99\xA2\x89\x96\x95\x7E\x7F\xF1\x4B\xF0\x7F"
                      "\x6F\x6E\x4C\x99\x61\x6E",
                      true}),
    CaseName());

// The session may need the card's own error to choose a reply, so the signer must not wrap it in a
// Failure.
TEST(XMLSigner, CardErrorsPassThroughUnchanged) {
    FakeCard card;
    card.failure = std::make_exception_ptr(card::IDCardError::pinIncorrect(1));
    try {
        sign("<r/>", card);
        FAIL() << "signed";
    } catch (const card::IDCardError& error) {
        EXPECT_EQ(error.kind(), card::IDCardError::Kind::pinIncorrect);
        // The count of remaining attempts has to arrive with the error, not just its kind.
        EXPECT_EQ(error.remainingAttempts(), 1);
    }

    FakeCard shortKey;
    // One byte short of what the padding needs: RSA with SHA-256 pads a 51-byte digest structure
    // with at least 11 more bytes, so 62 is the smallest key size that works.
    shortKey.keyBytes = 61;
    EXPECT_THROW(sign("<r/>", shortKey), card::RSAPadding::KeyTooSmall);
}

// The certificate comes from a function, so testPKI() is not used until the case runs.
// VerifierRejects shares this type.
struct CertificateCase {
    const char* name;
    Bytes (*der)();
};

class UnusableCertificate : public ::testing::TestWithParam<CertificateCase> {};

TEST_P(UnusableCertificate, FailsTheSignature) {
    FakeCard card;
    // The FakeCard signs with its key regardless of the certificate it returns, so the failure can
    // only come from reading the certificate.
    card.certificateDER = GetParam().der();
    try {
        sign("<r/>", card);
        FAIL() << "signed";
    } catch (const XMLSigner::Failure& failure) {
        EXPECT_EQ(failure.kind(), XMLSigner::Failure::Kind::certificate);
    }
    // The certificate is examined after the card has signed, so the one call has already been made
    // when the failure is thrown.
    EXPECT_EQ(card.calls.size(), 1u);
}

// The same forbidden characters are tried in UTF-8 and in BMP strings and in both names, because
// the issuer and the subject are written in different forms and either could let one through. The
// BMP values give an explicit length of 4, as they contain zero bytes.
INSTANTIATE_TEST_SUITE_P(
    XMLSigner, UnusableCertificate,
    ::testing::Values(CertificateCase{"empty", [] { return Bytes{}; }},
                      CertificateCase{"notACertificate",
                                      [] {
                                          return Bytes{0x30, 0x03, 0x02, 0x01, 0x01};
                                      }},
                      // XML 1.0 cannot carry U+0001, U+FFFE or U+FFFF, not even as a reference.
                      CertificateCase{"controlCharacterInSubject",
                                      [] {
                                          // Goes through the normal holder fields and not through
                                          // an additional unit, so the check is shown to cover the
                                          // ordinary parts of the name as well.
                                          sim::CertificateHolder holder;
                                          holder.givenName = "PE\x01TAR";
                                          return testPKI().withHolder(holder).certificateDER(
                                              sim::PKIRole::sign);
                                      }},
                      CertificateCase{"uFFFEInUTF8StringOfSubject",
                                      [] {
                                          return signCertificateWithUnit(NamePart::subject, V_ASN1_UTF8STRING,
                                                                         "PE\xEF\xBF\xBETAR");
                                      }},
                      CertificateCase{"uFFFFInUTF8StringOfSubject",
                                      [] {
                                          return signCertificateWithUnit(NamePart::subject, V_ASN1_UTF8STRING,
                                                                         "PE\xEF\xBF\xBFTAR");
                                      }},
                      CertificateCase{"uFFFEInBMPStringOfSubject",
                                      [] {
                                          return signCertificateWithUnit(NamePart::subject, V_ASN1_BMPSTRING,
                                                                         std::string("\0P\xFF\xFE", 4));
                                      }},
                      CertificateCase{"uFFFFInBMPStringOfSubject",
                                      [] {
                                          return signCertificateWithUnit(NamePart::subject, V_ASN1_BMPSTRING,
                                                                         std::string("\0P\xFF\xFF", 4));
                                      }},
                      CertificateCase{"uFFFFInUTF8StringOfIssuer",
                                      [] {
                                          return signCertificateWithUnit(NamePart::issuer, V_ASN1_UTF8STRING,
                                                                         "MUP\xEF\xBF\xBF");
                                      }},
                      CertificateCase{"nullInBMPStringOfIssuer",
                                      [] {
                                          return signCertificateWithUnit(NamePart::issuer, V_ASN1_BMPSTRING,
                                                                         std::string("\0M\0\0", 4));
                                      }}),
    CaseName());

// A unit value, given as the octets of its ASN.1 type, and the XML text it must become.
struct NameCharacterCase {
    const char* name;
    int type;
    std::string value;
    // How the subject name in the signature shows the new OU.
    std::string written;
};

class NameCharacter : public ::testing::TestWithParam<NameCharacterCase> {};

// The edges of what XML 1.0 can carry, from either string type, are written and signed.
TEST_P(NameCharacter, AtTheEdgesOfXMLIsWritten) {
    FakeCard card;
    card.certificateDER = signCertificateWithUnit(NamePart::subject, GetParam().type, GetParam().value);
    const std::string output = asText(sign("<r>x</r>", card));
    const std::string subject = elementText(output, "X509SubjectName");
    // The unit was appended last, and the subject is written from last to first, so it stands
    // directly before the common name.
    EXPECT_TRUE(subject.starts_with("OU=" + GetParam().written + ", CN=")) << subject;
    std::string report;
    EXPECT_TRUE(verified(output, &report)) << report << '\n' << output;
}

// These are neighbours of the forbidden ranges: U+D7FF and U+E000 enclose the surrogates, U+FFFD
// lies just below U+FFFE, and U+10FFFF is the last code point. A line feed makes the name form add
// quotes. A carriage return is written as a character reference, because an XML parser turns a
// bare one into a line feed and the verifier would then read different text.
INSTANTIATE_TEST_SUITE_P(
    XMLSigner, NameCharacter,
    ::testing::Values(
        NameCharacterCase{"tab", V_ASN1_UTF8STRING, "A\tB", "A\tB"},
        NameCharacterCase{"lineFeed", V_ASN1_UTF8STRING, "A\nB", "\"A\nB\""},
        NameCharacterCase{"carriageReturn", V_ASN1_UTF8STRING, "A\rB", "A&#13;B"},
        NameCharacterCase{"space", V_ASN1_UTF8STRING, "A B", "A B"},
        NameCharacterCase{"uD7FF", V_ASN1_UTF8STRING, "A\xED\x9F\xBF", "A\xED\x9F\xBF"},
        NameCharacterCase{"uE000", V_ASN1_UTF8STRING, "A\xEE\x80\x80", "A\xEE\x80\x80"},
        NameCharacterCase{"uFFFD", V_ASN1_UTF8STRING, "A\xEF\xBF\xBD", "A\xEF\xBF\xBD"},
        NameCharacterCase{"u10000", V_ASN1_UTF8STRING, "A\xF0\x90\x80\x80", "A\xF0\x90\x80\x80"},
        NameCharacterCase{"u10FFFF", V_ASN1_UTF8STRING, "A\xF4\x8F\xBF\xBF", "A\xF4\x8F\xBF\xBF"},
        NameCharacterCase{"uFFFDInBMPString", V_ASN1_BMPSTRING, std::string("\0A\xFF\xFD", 4),
                          "A\xEF\xBF\xBD"},
        NameCharacterCase{"uE000InBMPString", V_ASN1_BMPSTRING, std::string("\0A\xE0\0", 4),
                          "A\xEE\x80\x80"}),
    CaseName());

// Octets for a subject unit that no correct XML text can represent.
struct UnwritableCase {
    const char* name;
    int type;
    std::string value;
    // The UTF-8 of what XML cannot carry, as a lenient conversion would give it.
    std::string character;
};

class UnwritableCharacter : public ::testing::TestWithParam<UnwritableCase> {};

// A lone surrogate, or a code point XML cannot carry in a string type that spells out code points,
// never reaches the document: either the certificate is refused or its name is written in a form
// without the character.
TEST_P(UnwritableCharacter, NeverReachesTheDocument) {
    FakeCard card;
    card.certificateDER = signCertificateWithUnitOpenSSLRefuses(GetParam().type, GetParam().value);
    try {
        // Signing may succeed here, and then the name must have been written without the
        // character. The catch block accepts the other outcome, so the test fixes the result and
        // not the way to it.
        const std::string output = asText(sign("<r>x</r>", card));
        EXPECT_EQ(output.find(GetParam().character), std::string::npos) << output;
        // Looking for one byte sequence would miss other damage, so the output must also parse.
        EXPECT_TRUE(wellFormed(output)) << output;
    } catch (const XMLSigner::Failure& failure) {
        EXPECT_EQ(failure.kind(), XMLSigner::Failure::Kind::certificate);
    }
}

// A surrogate counts as alone when its partner is missing or when the two stand in the wrong
// order. In a UniversalString a code point takes 4 octets and needs no surrogates, so one found
// there is wrong by itself.
INSTANTIATE_TEST_SUITE_P(
    XMLSigner, UnwritableCharacter,
    ::testing::Values(UnwritableCase{"highSurrogateAloneInBMPString", V_ASN1_BMPSTRING,
                                     std::string("\0A\xD8\0", 4), "\xED\xA0\x80"},
                      UnwritableCase{"lowSurrogateAloneInBMPString", V_ASN1_BMPSTRING,
                                     std::string("\0A\xDC\0", 4), "\xED\xB0\x80"},
                      UnwritableCase{"surrogatesReversedInBMPString", V_ASN1_BMPSTRING,
                                     std::string("\xDC\0\xD8\0", 4), "\xED\xB0\x80"},
                      UnwritableCase{"surrogateInUniversalString", V_ASN1_UNIVERSALSTRING,
                                     std::string("\0\0\0A\0\0\xD8\0", 8), "\xED\xA0\x80"},
                      UnwritableCase{"uFFFFInUniversalString", V_ASN1_UNIVERSALSTRING,
                                     std::string("\0\0\0A\0\0\xFF\xFF", 8), "\xEF\xBF\xBF"}),
    CaseName());

// The verifier itself: a signature it accepts must come from a certificate of the trusted chain that
// is valid now and holds the signing key.
class VerifierRejects : public ::testing::TestWithParam<CertificateCase> {};

// Signing itself must succeed with these certificates, since the signer checks neither validity
// nor the key. It is the verifier that has to say no; without this test the many
// EXPECT_TRUE(verified(...)) checks could pass with a verifier that accepts everything.
TEST_P(VerifierRejects, SignersItCannotTrust) {
    FakeCard card;
    card.certificateDER = GetParam().der();
    const std::string output = asText(sign("<r>x</r>", card));
    EXPECT_FALSE(verified(output)) << output;
}

INSTANTIATE_TEST_SUITE_P(XmlSecVerifier, VerifierRejects,
                         ::testing::Values(
                             CertificateCase{
                                 "expiredCertificate",
                                 [] {
                                     using namespace std::chrono;
                                     const auto now = floor<seconds>(system_clock::now());
                                     sim::CertificateHolder holder;
                                     // Valid from 730 to 365 days ago, so it ended a year before
                                     // the test runs and no clock difference can make it current.
                                     holder.signValidity = {now - hours(24 * 730), now - hours(24 * 365)};
                                     return testPKI().withHolder(holder).certificateDER(sim::PKIRole::sign);
                                 }},
                             CertificateCase{"certificateOfAnotherKey",
                                             [] { return testPKI().certificateDER(sim::PKIRole::auth); }}),
                         CaseName());

// Checks that signers in different threads do not disturb one another. They share no card or
// document here, so a failure would point to state shared behind the signer.
TEST(XMLSigner, SessionsSignAtTheSameTime) {
    std::vector<std::future<std::string>> results;
    for (int i = 0; i < 4; ++i) {
        // launch::async demands a thread of its own for each call; the default policy could run
        // them one after another in get(). The index is captured by value because the loop goes on
        // changing it.
        results.push_back(std::async(std::launch::async, [i] {
            FakeCard card;
            return asText(
                sign("<r n=\"" + std::to_string(i) + "\"><!-- c --><a>" + std::string(5000, 'x') + "</a></r>",
                     card));
        }));
    }
    for (auto& result : results) {
        std::string report;
        // get() also rethrows what a thread threw, so an exception there fails the test.
        // Verification runs here in the main thread, one result after another.
        EXPECT_TRUE(verified(result.get(), &report)) << report;
    }
}

struct FailureText {
    XMLSigner::Failure::Kind kind;
    const char* text;
};

class FailureTexts : public ::testing::TestWithParam<FailureText> {};

// what() is compared as text with EXPECT_STREQ; EXPECT_EQ on two char pointers would compare
// addresses.
TEST_P(FailureTexts, AreSerbian) {
    EXPECT_STREQ(XMLSigner::Failure(GetParam().kind).what(), GetParam().text);
}

// Five kinds, one text for each. A new kind needs a row here, as the table does not notice a
// missing one.
INSTANTIATE_TEST_SUITE_P(
    XMLSigner, FailureTexts,
    ::testing::Values(
        FailureText{XMLSigner::Failure::Kind::notBase64, "XML za potpis nije Base64."},
        FailureText{XMLSigner::Failure::Kind::notXML, "XML za potpis nije ispravan."},
        FailureText{XMLSigner::Failure::Kind::canonicalization, "Kanonikalizacija XML-a nije uspela."},
        FailureText{XMLSigner::Failure::Kind::certificate, "Sertifikat sa kartice nije moguće pročitati."},
        FailureText{XMLSigner::Failure::Kind::serialization, "Potpisani XML nije moguće zapisati."}));

// The portal's Base64 payloads.

struct PayloadCase {
    const char* name;
    // The expected bytes are held as a string and converted by asBytes(), so a row can be read at
    // a glance.
    std::string text;
    std::optional<std::string> bytes;  // none: notBase64
};

class PayloadDecoding : public ::testing::TestWithParam<PayloadCase> {};

TEST_P(PayloadDecoding, IsStrictButRestoresPadding) {
    // Rows with bytes must decode to exactly these and return before the part that expects a
    // Failure.
    if (GetParam().bytes) {
        EXPECT_EQ(XMLSigner::decodePayload(GetParam().text), asBytes(*GetParam().bytes));
        return;
    }
    try {
        XMLSigner::decodePayload(GetParam().text);
        FAIL() << "decoded";
    } catch (const XMLSigner::Failure& failure) {
        EXPECT_EQ(failure.kind(), XMLSigner::Failure::Kind::notBase64);
    }
}

// Padding may be complete, partly there or missing: with 6 characters of data, two, one or no
// equals signs give foob. It may not stand inside the text or exceed what the length calls for. A
// single leftover character, as in oneLeftOver, holds 6 bits and cannot form a byte. White space,
// line breaks and the URL alphabet are refused, and the nul row gives its length so that the zero
// byte is part of the text.
INSTANTIATE_TEST_SUITE_P(
    XMLSigner, PayloadDecoding,
    ::testing::Values(
        PayloadCase{"empty", "", ""}, PayloadCase{"noPaddingNeeded", "Zm9v", "foo"},
        PayloadCase{"onePadding", "Zm9vYmE=", "fooba"}, PayloadCase{"onePaddingLeftOut", "Zm9vYmE", "fooba"},
        PayloadCase{"twoPadding", "Zm9vYg==", "foob"}, PayloadCase{"twoPaddingLeftOut", "Zm9vYg", "foob"},
        PayloadCase{"partOfThePadding", "Zm9vYg=", "foob"},
        PayloadCase{"wholeAlphabet", "+/+/", "\xFB\xFF\xBF"},
        PayloadCase{"lineBreak", "Zm9v\nYmFy", std::nullopt},
        PayloadCase{"carriageReturnLineFeed", "Zm9v\r\nYmFy", std::nullopt},
        PayloadCase{"trailingLineBreak", "Zm9vYmFy\n", std::nullopt},
        PayloadCase{"space", "Zm9v YmFy", std::nullopt}, PayloadCase{"tab", "\tZm9v", std::nullopt},
        PayloadCase{"urlSafeAlphabet", "-_-_", std::nullopt},
        PayloadCase{"paddingInside", "Zm9=YmFy", std::nullopt},
        PayloadCase{"threePadding", "Zm9vY===", std::nullopt},
        PayloadCase{"oneLeftOver", "Zm9vY", std::nullopt}, PayloadCase{"onlyPadding", "====", std::nullopt},
        PayloadCase{"nonASCII", "Zm9vŽ", std::nullopt},
        PayloadCase{"nul", std::string("Zm9v\0", 5), std::nullopt}),
    CaseName());

// Has no name member, so the instantiation below passes no CaseName() and the cases are numbered.
struct EncodingCase {
    std::string bytes;
    std::string text;
};

class PayloadEncoding : public ::testing::TestWithParam<EncodingCase> {};

// The counterpart of the decoding tests: what encodePayload() leaves out at the end is what
// decodePayload() has to restore.
TEST_P(PayloadEncoding, IsUnpaddedBase64) {
    EXPECT_EQ(XMLSigner::encodePayload(asBytes(GetParam().bytes)), GetParam().text);
}

// RFC 4648, section 10, without the padding.
INSTANTIATE_TEST_SUITE_P(XMLSigner, PayloadEncoding,
                         ::testing::Values(EncodingCase{"", ""}, EncodingCase{"f", "Zg"},
                                           EncodingCase{"fo", "Zm8"}, EncodingCase{"foo", "Zm9v"},
                                           EncodingCase{"foob", "Zm9vYg"}, EncodingCase{"fooba", "Zm9vYmE"},
                                           EncodingCase{"foobar", "Zm9vYmFy"},
                                           EncodingCase{"\xFB\xFF\xBF", "+/+/"}));

TEST(XMLSigner, LargePayloadsSurviveTheRoundTrip) {
    // Larger than the slices in which OpenSSL is called, and not a multiple of them.
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{(9 << 20) + 1}}) {
        // The large size is 9,437,185, which leaves 1 byte over when divided by 3, so the last
        // group is incomplete. Sizes 0, 1 and 2 cover the empty input and both kinds of incomplete
        // group without a full one before them.
        Bytes bytes(size);
        // The first term alone would repeat every 256 bytes. Adding i / 251 shifts the pattern
        // slowly, so slices that were swapped, repeated or lost would show in the comparison.
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
        const std::string text = XMLSigner::encodePayload(bytes);
        // Unpadded length: one byte gives (4 + 2) / 3 = 2 characters, two bytes give 10 / 3 = 3,
        // and three bytes give 14 / 3 = 4, in integer division.
        EXPECT_EQ(text.size(), (size * 4 + 2) / 3);
        EXPECT_EQ(XMLSigner::decodePayload(text), bytes) << size;
    }
}

}  // namespace
}  // namespace lumid::smartbox::test
