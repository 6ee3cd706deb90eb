#pragma once

#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "lumid/base/Bytes.hpp"
#include "lumid/smartbox/SmartBoxCard.hpp"

// libxml2's own types, named here so that users of this header need not see libxml2.
struct _xmlDoc;
struct _xmlNode;

namespace lumid::smartbox::XMLSigner {

// Why a document could not be signed. The card's own errors pass through unchanged instead.
class Failure final : public std::exception {
public:
    enum class Kind { notBase64, notXML, canonicalization, certificate, serialization };

    explicit Failure(Kind kind) noexcept : kind_(kind) {}
    Kind kind() const noexcept { return kind_; }
    // The user-facing Serbian text (UTF-8).
    const char* what() const noexcept override;

private:
    Kind kind_;
};

class Document;

// Appends an enveloped XML signature (Canonical XML 1.0 without comments, SHA-256, RSA-SHA256) made by
// the card's certificate `alias` as the last child of the root element, and returns the whole
// document as UTF-8 with a fixed XML declaration and no trailing line feed. The signature stays in
// `document`. Throws Failure and whatever `card.sign` throws.
Bytes signEnveloped(Document& document, SmartBoxCard& card, std::string_view alias, std::string_view pin);

// One parsed XML document, freed with its owner.
class Document final {
public:
    // Parses without network access and without substituting entities. Throws Failure notXML for bytes
    // that are not well-formed XML with a root element, and Failure canonicalization, before parsing,
    // for a document with an element of more than a few hundred attributes or one whose attributes
    // cannot be counted before parsing (see MarkupScan.hpp).
    explicit Document(ByteView xml);

private:
    friend Bytes signEnveloped(Document&, SmartBoxCard&, std::string_view, std::string_view);

    struct Free {
        void operator()(_xmlDoc* doc) const noexcept;
    };
    std::unique_ptr<_xmlDoc, Free> doc_;
    _xmlNode* root_ = nullptr;  // owned by doc_
    std::size_t sourceSize_ = 0;
};

// The portal's Base64 payload: padding may be left out; any character outside the standard alphabet
// (white space and line breaks included) throws Failure notBase64.
Bytes decodePayload(std::string_view text);
// Standard Base64 without line breaks and without "=" padding.
std::string encodePayload(ByteView bytes);

}  // namespace lumid::smartbox::XMLSigner
