#pragma once

#include <string>
#include <vector>

#include "IncrementalUpdate.hpp"
#include "PDFDocument.hpp"
#include "lumid/pades/NewObjects.hpp"
#include "lumid/pades/PDFSigner.hpp"

// The objects a signature adds to a document: the signature dictionary, its merged field and widget
// (with the visible signature's appearance), and the document's objects that must now point to them.
namespace lumid::pades {

struct SignatureObjects {
    // The document's objects, rewritten with the additions.
    std::vector<UpdateObject> rewritten;
    NewObjects added;
    // The signature dictionary's number.
    int signature = 0;
};

// `page`: where the widget goes; `fieldName`: a name no field has. Throws PDFSigningError (damaged)
// when the objects to extend are not what they must be.
SignatureObjects makeSignatureObjects(PDFDocument& document, const ObjectReference& page,
                                      const SignatureFields& fields, const std::string& fieldName);

// The update's objects in one list: the rewritten ones and the new ones.
std::vector<UpdateObject> allObjects(const SignatureObjects& objects);

}  // namespace lumid::pades
