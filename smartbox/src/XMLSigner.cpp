#include "lumid/smartbox/XMLSigner.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <utility>

#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>

#include "Base64.hpp"
#include "MarkupScan.hpp"
#include "UTF8.hpp"
#include "lumid/base/SHA256.hpp"
#include "lumid/certinfo/CertificateInfo.hpp"

namespace lumid::smartbox::XMLSigner {

namespace {
constexpr auto signatureNamespace = "http://www.w3.org/2000/09/xmldsig#";
constexpr auto canonicalizationMethod = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
constexpr auto signatureMethod = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
constexpr auto envelopedSignatureTransform = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
constexpr auto digestMethod = "http://www.w3.org/2001/04/xmlenc#sha256";
constexpr std::string_view outputDeclaration = R"(<?xml version="1.0" encoding="UTF-8" standalone="no"?>)";

const xmlChar* xml(const char* text) {
    return reinterpret_cast<const xmlChar*>(text);
}

struct OutputBufferClose {
    void operator()(xmlOutputBuffer* buffer) const noexcept { xmlOutputBufferClose(buffer); }
};
using OutputBufferPtr = std::unique_ptr<xmlOutputBuffer, OutputBufferClose>;

// Sessions parse and sign on several threads at once; libxml2 wants its one-time set-up done first.
void initialiseLibXML() {
    static const bool initialised = [] {
        xmlInitParser();
        return true;
    }();
    (void)initialised;
}

// libxml2 reports problems of the page's XML on standard error by default. Its handlers are per
// thread: silence them on this one for the scope, then put back what was there.
class QuietLibXML final {
public:
    QuietLibXML() : handler_(xmlStructuredError), context_(xmlStructuredErrorContext) {
        xmlSetStructuredErrorFunc(nullptr, ignore);
    }
    ~QuietLibXML() { xmlSetStructuredErrorFunc(context_, handler_); }
    QuietLibXML(const QuietLibXML&) = delete;
    QuietLibXML& operator=(const QuietLibXML&) = delete;

private:
    static void ignore(void*, xmlError*) {}

    xmlStructuredErrorFunc handler_;
    void* context_;
};

// A node belongs to the subset when it is the subset's root or lies below it; an attribute or a
// namespace node is judged by the element it belongs to.
int isInSubset(void* subsetRoot, xmlNode* node, xmlNode* parent) {
    const bool belongsToElement = node->type == XML_NAMESPACE_DECL || node->type == XML_ATTRIBUTE_NODE;
    for (const xmlNode* current = belongsToElement ? parent : node; current != nullptr;
         current = current->parent) {
        if (current == subsetRoot) return 1;
    }
    return 0;
}

// libxml2 output handed piece by piece to `sink` (anything with write(ByteView)): large forms are
// digested and serialised without extra whole copies.
template <class Sink>
OutputBufferPtr outputTo(Sink& sink, xmlCharEncodingHandler* encoder) {
    const auto write = [](void* context, const char* data, int size) -> int {
        try {
            static_cast<Sink*>(context)->write(
                ByteView(reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size)));
            return size;
        } catch (...) {
            return -1;
        }
    };
    return OutputBufferPtr{xmlOutputBufferCreateIO(write, nullptr, &sink, encoder)};
}

struct ByteSink {
    Bytes bytes;
    void write(ByteView data) { bytes.insert(bytes.end(), data.begin(), data.end()); }
};

struct DigestSink {
    SHA256Stream digest;
    void write(ByteView data) { digest.update(data); }
};

// Canonical XML 1.0 without comments of the whole document, or of `subsetRoot` and its descendants.
template <class Sink>
void canonicalize(xmlDoc* doc, xmlNode* subsetRoot, Sink& sink) {
    const OutputBufferPtr buffer = outputTo(sink, nullptr);
    if (!buffer) throw Failure(Failure::Kind::canonicalization);
    const int result = xmlC14NExecute(doc, subsetRoot ? isInSubset : nullptr, subsetRoot, XML_C14N_1_0,
                                      nullptr, /*with_comments=*/0, buffer.get());
    if (result < 0 || xmlOutputBufferFlush(buffer.get()) < 0) throw Failure(Failure::Kind::canonicalization);
}

// The characters XML 1.0 can carry at all; not even a character reference stands for the others.
bool isXMLCharacter(char32_t c) noexcept {
    return c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// A certificate text that is not well-formed UTF-8 of such characters would give an ill-formed
// document; surrogates, even paired in their three-byte forms, are ill-formed UTF-8.
bool isXMLText(std::string_view text) {
    return utf8::isValid(text, isXMLCharacter);
}

// Canonical XML looks up every namespace declaration in scope of an element against the others, so
// its work grows with the square of the declarations in scope, summed over the elements. Ordinary
// forms declare a few namespaces: with six in scope everywhere, even the largest form a portal
// message can carry (some 800,000 empty elements) stays below this bound, a tenth of a second of
// canonicalisation. A root with 1,000 declarations and 1,000 children costs 30 times as much and
// takes seconds; with 2,000 declarations it is four times that again.
constexpr std::uint64_t maxNamespaceWork = std::uint64_t{1} << 25;

std::uint64_t declarationCount(const xmlNode& element) {
    std::uint64_t count = 0;
    for (const xmlNs* ns = element.nsDef; ns != nullptr; ns = ns->next) ++count;
    return count;
}

// `node` if it is an element, else its first following sibling that is one.
const xmlNode* elementFrom(const xmlNode* node) {
    while (node != nullptr && node->type != XML_ELEMENT_NODE) node = node->next;
    return node;
}

// Sum over the elements of the square of their declarations in scope, in one walk of the tree that
// stops once the sum is past `maxNamespaceWork`.
std::uint64_t namespaceWork(const xmlNode& root) {
    std::uint64_t inScope = 0;
    std::uint64_t work = 0;
    for (const xmlNode* element = &root; element != nullptr && work <= maxNamespaceWork;) {
        inScope += declarationCount(*element);
        work += inScope * inScope;
        const xmlNode* next = elementFrom(element->children);
        // Done with a leaf: leave it and each ancestor without a further element, up to the root.
        for (const xmlNode* left = element; next == nullptr && left != &root; left = left->parent) {
            inScope -= declarationCount(*left);
            next = elementFrom(left->next);
        }
        element = next;
    }
    return work;
}

// Builds the elements of one signature, all in the signature namespace. libxml2 fails only when
// memory runs out; the signing then ends instead of going on with a partial tree.
class SignatureBuilder final {
public:
    explicit SignatureBuilder(xmlNode& root)
        : signature_(checked(xmlNewTextChild(&root, nullptr, xml("Signature"), nullptr))),
          namespace_(xmlNewNs(signature_, xml(signatureNamespace), nullptr)) {
        if (namespace_ == nullptr) throw Failure(Failure::Kind::serialization);
        xmlSetNs(signature_, namespace_);
    }

    xmlNode* signature() const { return signature_; }

    // An element that holds only other elements or attributes.
    xmlNode* add(xmlNode* parent, const char* name) const {
        return checked(xmlNewTextChild(parent, namespace_, xml(name), nullptr));
    }

    // An element with text content; libxml2 escapes what XML reserves. Empty text still gets its text
    // node, so the element is written with a start and an end tag.
    xmlNode* addText(xmlNode* parent, const char* name, const std::string& content) const {
        return checked(xmlNewTextChild(parent, namespace_, xml(name), xml(content.c_str())));
    }

    xmlNode* addWithAlgorithm(xmlNode* parent, const char* name, const char* algorithm) const {
        xmlNode* const element = add(parent, name);
        setAttribute(element, "Algorithm", algorithm);
        return element;
    }

    static void setAttribute(xmlNode* element, const char* name, const char* value) {
        if (xmlNewProp(element, xml(name), xml(value)) == nullptr)
            throw Failure(Failure::Kind::serialization);
    }

private:
    static xmlNode* checked(xmlNode* node) {
        if (node == nullptr) throw Failure(Failure::Kind::serialization);
        return node;
    }

    xmlNode* signature_;
    xmlNs* namespace_;
};

// UTF-8 text with the fixed declaration in front and no line feed at the end.
Bytes serialize(xmlDoc* doc, std::size_t expectedSize) {
    ByteSink sink;
    // One allocation for the usual case instead of a doubling series of copies.
    sink.bytes.reserve(expectedSize);
    {
        OutputBufferPtr buffer = outputTo(sink, xmlFindCharEncodingHandler("UTF-8"));
        if (!buffer) throw Failure(Failure::Kind::serialization);
        // Takes the buffer over and closes it, flushing what is left.
        if (xmlSaveFileTo(buffer.release(), doc, "UTF-8") < 0) throw Failure(Failure::Kind::serialization);
    }
    Bytes& text = sink.bytes;
    if (text.empty()) throw Failure(Failure::Kind::serialization);
    const auto asText = [&text] {
        return std::string_view(reinterpret_cast<const char*>(text.data()), text.size());
    };
    // libxml2 writes valid UTF-8; only a damaged dump pays for a repaired copy.
    if (!utf8::isValid(asText())) {
        const std::string repaired = utf8::sanitized(asText());
        text.assign(repaired.begin(), repaired.end());
    }
    const std::string_view dumped = asText();

    std::size_t begin = 0;
    if (dumped.starts_with("<?xml")) {
        const std::size_t end = dumped.find("?>");
        begin = end == std::string_view::npos ? text.size() : end + 2;
        if (begin < text.size() && text[begin] == '\n') ++begin;
    }
    std::size_t end = text.size();
    while (end > begin && text[end - 1] == '\n') --end;
    text.erase(text.begin() + static_cast<std::ptrdiff_t>(end), text.end());

    // The old declaration makes room for the fixed one in place.
    if (begin >= outputDeclaration.size()) {
        text.erase(text.begin(),
                   text.begin() + static_cast<std::ptrdiff_t>(begin - outputDeclaration.size()));
    } else {
        text.insert(text.begin(), outputDeclaration.size() - begin, 0);
    }
    std::copy(outputDeclaration.begin(), outputDeclaration.end(), text.begin());
    return std::move(text);
}
}  // namespace

const char* Failure::what() const noexcept {
    switch (kind_) {
        case Kind::notBase64:
            return "XML za potpis nije Base64.";
        case Kind::notXML:
            return "XML za potpis nije ispravan.";
        case Kind::canonicalization:
            return "Kanonikalizacija XML-a nije uspela.";
        case Kind::certificate:
            return "Sertifikat sa kartice nije moguće pročitati.";
        case Kind::serialization:
            return "Potpisani XML nije moguće zapisati.";
    }
    return "XML potpis nije uspeo.";
}

void Document::Free::operator()(xmlDoc* doc) const noexcept {
    xmlFreeDoc(doc);
}

Document::Document(ByteView bytes) : sourceSize_(bytes.size()) {
    initialiseLibXML();
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) throw Failure(Failure::Kind::notXML);
    // The parser itself would spend seconds on an element with many thousands of attributes.
    if (!attributesAreBounded(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) {
        throw Failure(Failure::Kind::canonicalization);
    }
    const QuietLibXML quiet;
    // Network access off; no entity substitution and no blank removal, so the tree is the document
    // exactly as sent.
    doc_.reset(xmlReadMemory(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()),
                             nullptr, nullptr, XML_PARSE_NONET));
    root_ = doc_ ? xmlDocGetRootElement(doc_.get()) : nullptr;
    if (root_ == nullptr) throw Failure(Failure::Kind::notXML);
}

Bytes signEnveloped(Document& document, SmartBoxCard& card, std::string_view alias, std::string_view pin) {
    const QuietLibXML quiet;
    xmlDoc* const doc = document.doc_.get();

    // Refused before any canonicalisation, and before the card and the PIN are involved.
    if (namespaceWork(*document.root_) > maxNamespaceWork) throw Failure(Failure::Kind::canonicalization);

    // Taken before the signature exists: this is what a verifier's enveloped-signature transform
    // of the whole-document reference gives.
    DigestSink documentDigest;
    canonicalize(doc, nullptr, documentDigest);

    const SignatureBuilder build{*document.root_};
    xmlNode* const signedInfo = build.add(build.signature(), "SignedInfo");
    build.addWithAlgorithm(signedInfo, "CanonicalizationMethod", canonicalizationMethod);
    build.addWithAlgorithm(signedInfo, "SignatureMethod", signatureMethod);
    xmlNode* const reference = build.add(signedInfo, "Reference");
    SignatureBuilder::setAttribute(reference, "URI", "");
    build.addWithAlgorithm(build.add(reference, "Transforms"), "Transform", envelopedSignatureTransform);
    build.addWithAlgorithm(reference, "DigestMethod", digestMethod);
    build.addText(reference, "DigestValue", base64Encode(documentDigest.digest.finish()));

    ByteSink canonicalSignedInfo;
    canonicalize(doc, signedInfo, canonicalSignedInfo);
    const SmartBoxSignature signature = card.sign(canonicalSignedInfo.bytes, alias, pin);
    const auto certificate = certinfo::CertificateInfo::fromDER(signature.certificateDER);
    if (!certificate || !isXMLText(certificate->issuerRFC2253) || !isXMLText(certificate->serialNumber) ||
        !isXMLText(certificate->subjectJava)) {
        throw Failure(Failure::Kind::certificate);
    }

    build.addText(build.signature(), "SignatureValue", base64Encode(signature.signature));
    xmlNode* const x509Data = build.add(build.add(build.signature(), "KeyInfo"), "X509Data");
    build.addText(x509Data, "X509Certificate", base64Encode(signature.certificateDER));
    xmlNode* const issuerSerial = build.add(x509Data, "X509IssuerSerial");
    build.addText(issuerSerial, "X509IssuerName", certificate->issuerRFC2253);
    build.addText(issuerSerial, "X509SerialNumber", certificate->serialNumber);
    build.addText(x509Data, "X509SubjectName", certificate->subjectJava);
    // The signature adds a few kilobytes to the form.
    return serialize(doc, document.sourceSize_ + 16 * 1024);
}

Bytes decodePayload(std::string_view text) {
    std::string padded{text};
    padded.append((4 - padded.size() % 4) % 4, '=');
    auto bytes = base64Decode(padded);
    if (!bytes) throw Failure(Failure::Kind::notBase64);
    return std::move(*bytes);
}

std::string encodePayload(ByteView bytes) {
    std::string text = base64Encode(bytes);
    text.erase(std::remove(text.begin(), text.end(), '='), text.end());
    return text;
}

}  // namespace lumid::smartbox::XMLSigner
