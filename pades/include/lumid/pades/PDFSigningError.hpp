#pragma once

#include <stdexcept>
#include <string>

namespace lumid::pades {

// Why a document was not signed: its kind for callers and the text the user sees (Serbian Latin,
// UTF-8). Nothing has been written when it is thrown.
class PDFSigningError : public std::runtime_error {
public:
    enum class Kind {
        notPDF,             // not a PDF at all
        encrypted,          // encrypted documents are not signed
        damaged,            // too damaged to read or to extend safely
        unreadable,         // the file cannot be opened or read
        fieldTaken,         // the requested signature field name is already used
        noSuchPage,         // the visible signature's page is not in the document
        badRectangle,       // the visible signature's rectangle is empty or not finite
        outputNotWritable,  // the signed copy cannot be written
        outputIsInput,      // the signed copy would replace the original
        signatureTooLarge,  // the signature does not fit the space reserved for it
        timestamp,          // the timestamp authority gave no usable token
        noSigningCertificate,  // the card has no valid certificate for signing
        font,               // the visible signature's font cannot be used
    };

    PDFSigningError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}

    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

}  // namespace lumid::pades
