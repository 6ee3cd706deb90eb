/*
 * Writes the signature dictionary with blanks of fixed size, finds those blanks again in the
 * finished update, and formats the numbers for one of them. The sizes must not change once the
 * update is laid out, because its cross-reference offsets already count on them. The two keys are
 * shared by writer and finder, so both must keep the same spelling.
 */
#include "PDFSignatureDictionary.hpp"

#include <stdexcept>

#include "PDFText.hpp"

namespace lumid::pades {

namespace {

// Room for "0 a b c" with three 20-digit numbers.
constexpr std::size_t byteRangeWidth = 64;
constexpr std::string_view byteRangeKey = "/ByteRange [";
constexpr std::string_view contentsKey = "/Contents <";

}  // namespace

// The placeholders precede the user's texts so that a reason holding "/Contents <" is not found in
// their place.
std::string signatureDictionary(const SignatureFields& fields) {
    std::string dictionary = "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached ";
    dictionary += std::string(byteRangeKey) + std::string(byteRangeWidth, ' ') + "] ";
    // Two hexadecimal digits stand for each reserved byte: 24576 bytes take 49152 digits.
    dictionary += std::string(contentsKey) + std::string(reservedSignatureBytes * 2, '0') + ">";
    dictionary += "\n/M " + pdfDate(fields.signingTime);
    if (!fields.reason.empty()) dictionary += " /Reason " + pdfTextString(fields.reason);
    if (!fields.location.empty()) dictionary += " /Location " + pdfTextString(fields.location);
    if (!fields.contactInfo.empty()) dictionary += " /ContactInfo " + pdfTextString(fields.contactInfo);
    return dictionary + " >>";
}

SignaturePlaceholders findSignaturePlaceholders(std::string_view update, std::size_t signatureObject) {
    // The first match at or after the signature object is taken, so an earlier object in the
    // update cannot be mistaken for it.
    const auto byteRange = update.find(byteRangeKey, signatureObject);
    const auto contents = update.find(contentsKey, signatureObject);
    if (byteRange == std::string_view::npos || contents == std::string_view::npos) {
        throw std::logic_error("signature placeholders missing");
    }
    // The string begins at the key's "<".
    return {byteRange + byteRangeKey.size(), byteRangeWidth, contents + contentsKey.size() - 1,
            reservedSignatureBytes * 2 + 2};
}

std::string byteRangeText(std::uint64_t contents, std::uint64_t contentsLength, std::uint64_t fileSize,
                          std::size_t width) {
    // With /Contents at 1000, 49154 long, in a file of 60000, `after` is 50154 and the text "0
    // 1000 50154 9846". `fileSize` must not be less than `after`, or the unsigned subtraction
    // wraps.
    const auto after = contents + contentsLength;
    auto text = "0 " + std::to_string(contents) + " " + std::to_string(after) + " " + std::to_string(fileSize - after);
    if (text.size() > width) throw std::logic_error("byte range too wide");
    // Padding to the exact width lets the text replace the blanks without moving a byte after
    // them.
    text.resize(width, ' ');
    return text;
}

}  // namespace lumid::pades
