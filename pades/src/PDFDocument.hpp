#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <memory>
#include <optional>
#include <set>
#include <string>

namespace lumid::pades {

// The document's objects as qpdf reads them from the open file: only the objects asked for are parsed
// and no stream's data is read, so memory does not grow with the file.
class PDFDocument {
public:
    // Throws PDFSigningError: encrypted, or damaged when qpdf cannot read the cross-reference sections
    // as they are (a reconstructed one would not be what readers of the update see) or there is no
    // catalog with a page tree.
    explicit PDFDocument(int fd);

    QPDFObjectHandle trailer();
    QPDFObjectHandle catalog();
    // The page numbered from 1, or nothing when the page tree has fewer.
    std::optional<QPDFObjectHandle> page(int number);
    // The fully qualified names of every form field, kids included (UTF-8).
    std::set<std::string> fieldNames();
    // The first object number nothing in the document uses.
    int firstFreeNumber();

private:
    std::unique_ptr<QPDF> qpdf_;
};

}  // namespace lumid::pades
