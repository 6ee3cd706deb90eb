/*
 * Builds the objects that turn a set of signature fields into a signature field of the document.
 * makeSignatureObjects numbers the new objects from the document's first free number, writes the
 * signature dictionary, then the widget that points to it, and last has the document's own objects
 * rewritten to point to the widget. allObjects joins the rewritten and new objects for the update
 * writer.
 */
#include "PDFFormUpdate.hpp"

#include <stdexcept>

#include "AppearanceNumber.hpp"
#include "PDFSignatureDictionary.hpp"
#include "PDFText.hpp"
#include "lumid/pades/Appearance.hpp"

namespace lumid::pades {

namespace {

// Print, and locked so that viewers do not let the user move it.
constexpr int widgetFlags = 132;

std::string reference(int number) {
    return std::to_string(number) + " 0 R";
}

// PDF wants two corners, not a size: x 50, y 700, width 200, height 60 run from 50 700 to 250 760.
// An invisible signature still needs a /Rect, so it gets an empty one.
std::string rectangle(const SignatureFields& fields) {
    if (!fields.visible) return "[0 0 0 0]";
    const auto& area = *fields.visible;
    return "[" + pdfNumber(area.x) + " " + pdfNumber(area.y) + " " + pdfNumber(area.x + area.width) + " " +
           pdfNumber(area.y + area.height) + "]";
}

// Adds the appearance to `added` as a side effect, so the field's own number must be reserved
// before this is called.
std::string fieldAndWidget(const ObjectReference& page, const SignatureFields& fields, const std::string& fieldName,
                           int signature, NewObjects& added) {
    std::string body = "<< /Type /Annot /Subtype /Widget /FT /Sig /T " + pdfTextString(fieldName) + " /V " +
                       reference(signature) + " /F " + std::to_string(widgetFlags) + " /P " + page.text() +
                       " /Rect " + rectangle(fields);
    if (fields.visible) {
        const int appearance = addSignatureAppearance(added, {fields.signerName, fields.signingTime},
                                                      fields.visible->width, fields.visible->height);
        body += " /AP << /N " + reference(appearance) + " >>";
    }
    return body + " >>";
}

}  // namespace

SignatureObjects makeSignatureObjects(PDFDocument& document, const ObjectReference& page,
                                      const SignatureFields& fields, const std::string& fieldName) {
    SignatureObjects objects{{}, NewObjects(document.firstFreeNumber()), 0};
    // The number is taken now and the body defined later, since the body needs the numbers of the
    // signature and the appearance.
    const int field = objects.added.reserve();
    objects.signature = objects.added.add(signatureDictionary(fields));
    objects.added.define(field, fieldAndWidget(page, fields, fieldName, objects.signature, objects.added));
    // A number left without a body would leave a reference to nothing in the file.
    if (!objects.added.complete()) throw std::logic_error("a reserved object was not defined");
    objects.rewritten = document.withSignatureField(page, reference(field));
    return objects;
}

std::vector<UpdateObject> allObjects(const SignatureObjects& objects) {
    auto list = objects.rewritten;
    // New objects are all generation 0, which matches the "0 R" that reference() writes.
    for (const auto& [number, body] : objects.added.bodies()) list.push_back({number, 0, body});
    return list;
}

}  // namespace lumid::pades
