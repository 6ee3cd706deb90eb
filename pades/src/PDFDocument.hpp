#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "IncrementalUpdate.hpp"

class QPDF;

namespace lumid::pades {

// An indirect object of the document.
struct ObjectReference {
    int number = 0;
    int generation = 0;

    // "n g R".
    std::string text() const { return std::to_string(number) + " " + std::to_string(generation) + " R"; }
};

// What the trailer names, in PDF syntax, for the update's own trailer; empty when absent.
struct TrailerReferences {
    std::string root;
    std::string info;
    std::string id;
};

// The document's objects as qpdf reads them from the open file: only the objects asked for are parsed
// and no stream's data is read, so memory does not grow with the file. The only place that includes
// qpdf's headers, which clang 14 compiles in C++17 only.
class PDFDocument {
public:
    // Throws PDFSigningError: encrypted, or damaged when qpdf cannot read the cross-reference sections
    // as they are (a reconstructed one would not be what readers of the update see) or there is no
    // catalog with a page tree. Any method may throw what qpdf throws on a damaged object.
    explicit PDFDocument(int fd);
    ~PDFDocument();
    PDFDocument(const PDFDocument&) = delete;
    PDFDocument& operator=(const PDFDocument&) = delete;

    TrailerReferences trailerReferences();
    // The page numbered from 1, or nothing when the page tree has fewer or the page is not an
    // indirect object.
    std::optional<ObjectReference> page(int number);
    // The fully qualified names of every form field, kids included (UTF-8).
    std::set<std::string> fieldNames();
    // The first object number nothing in the document uses.
    int firstFreeNumber();
    // The document's objects rewritten so that `page` lists `widget` ("n g R") among its annotations
    // and the form, created when there is none, among its fields, with /SigFlags 3. Each object keeps
    // its number and generation. Throws PDFSigningError (damaged) when one would be rewritten twice.
    std::vector<UpdateObject> withSignatureField(const ObjectReference& page, const std::string& widget);

private:
    std::unique_ptr<QPDF> qpdf_;
};

}  // namespace lumid::pades
