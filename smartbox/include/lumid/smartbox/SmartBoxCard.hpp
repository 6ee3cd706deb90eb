#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumid/base/Bytes.hpp"

namespace lumid::smartbox {

struct SmartBoxCertificate {
    std::string alias;  // "MUP-" and the certificate file identifier in upper-case hex
    std::string name;   // display name of the certificate; may be empty
    bool operator==(const SmartBoxCertificate&) const = default;
};

struct SmartBoxSignature {
    Bytes signature;
    Bytes certificateDER;
    bool operator==(const SmartBoxSignature&) const = default;
};

// What a signing session needs from the card. Errors are thrown: card::IDCardError for PIN and card
// refusals, card::TransmissionError, SmartBoxCardBackend::Failure, card::RSAPadding::KeyTooSmall.
class SmartBoxCard {
public:
    virtual ~SmartBoxCard() = default;

    // The reader's name while it holds a usable card.
    virtual std::optional<std::string> readerName() = 0;
    // The card's valid signing certificates, after the PIN was verified.
    virtual std::vector<SmartBoxCertificate> certificates(std::string_view pin) = 0;
    // A PKCS#1 v1.5 SHA-256 signature over `message` with the certificate named by `alias`.
    virtual SmartBoxSignature sign(ByteView message, std::string_view alias, std::string_view pin) = 0;
};

}  // namespace lumid::smartbox
