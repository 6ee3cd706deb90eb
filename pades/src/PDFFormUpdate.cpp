#include "PDFFormUpdate.hpp"

#include <map>
#include <stdexcept>
#include <utility>

#include "AppearanceNumber.hpp"
#include "PDFErrors.hpp"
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

// A dictionary's text as qpdf writes it, with `entries` (key, value text) set.
std::string withEntries(QPDFObjectHandle dictionary, const std::vector<std::pair<std::string, std::string>>& entries) {
    auto copy = dictionary.shallowCopy();
    for (const auto& [key, value] : entries) copy.removeKey(key);
    auto text = copy.unparseResolved();
    const auto end = text.rfind(">>");
    if (end == std::string::npos) throw errors::damaged();
    std::string added;
    for (const auto& [key, value] : entries) added += key + " " + value + " ";
    return text.insert(end, added);
}

// An array's text as qpdf writes it, with `item` appended.
std::string withItem(QPDFObjectHandle array, const std::string& item) {
    auto text = array.unparseResolved();
    const auto end = text.rfind(']');
    if (end == std::string::npos) throw errors::damaged();
    return text.insert(end, item + " ");
}

// The document's objects the update rewrites; each at most once.
class Rewrites {
public:
    void add(QPDFObjectHandle object, std::string body) {
        if (!object.isIndirect()) throw errors::damaged();
        const auto id = object.getObjGen();
        if (!objects_.emplace(id.getObj(), UpdateObject{id.getObj(), id.getGen(), std::move(body)}).second) {
            throw errors::damaged();
        }
    }
    std::vector<UpdateObject> list() && {
        std::vector<UpdateObject> list;
        for (auto& [number, object] : objects_) list.push_back(std::move(object));
        return list;
    }

private:
    std::map<int, UpdateObject> objects_;
};

// `item` appended to the array under `key` of `owner`: the array object itself is rewritten when it is
// indirect; otherwise the returned entry goes into the owner.
std::optional<std::pair<std::string, std::string>> appendTo(QPDFObjectHandle owner, const std::string& key,
                                                            const std::string& item, Rewrites& rewrites) {
    auto array = owner.getKey(key);
    if (array.isArray() && array.isIndirect()) {
        rewrites.add(array, withItem(array, item));
        return std::nullopt;
    }
    return std::pair{key, array.isArray() ? withItem(array, item) : "[" + item + "]"};
}

std::vector<std::pair<std::string, std::string>> entriesOf(
    std::optional<std::pair<std::string, std::string>> entry) {
    if (!entry) return {};
    return {std::move(*entry)};
}

std::string rectangle(const SignatureFields& fields) {
    if (!fields.visible) return "[0 0 0 0]";
    const auto& area = *fields.visible;
    return "[" + pdfNumber(area.x) + " " + pdfNumber(area.y) + " " + pdfNumber(area.x + area.width) + " " +
           pdfNumber(area.y + area.height) + "]";
}

std::string fieldAndWidget(QPDFObjectHandle page, const SignatureFields& fields, const std::string& fieldName,
                           int signature, NewObjects& added) {
    std::string body = "<< /Type /Annot /Subtype /Widget /FT /Sig /T " + pdfTextString(fieldName) + " /V " +
                       reference(signature) + " /F " + std::to_string(widgetFlags) + " /P " + page.unparse() +
                       " /Rect " + rectangle(fields);
    if (fields.visible) {
        const int appearance = addSignatureAppearance(added, {fields.signerName, fields.signingTime},
                                                      fields.visible->width, fields.visible->height);
        body += " /AP << /N " + reference(appearance) + " >>";
    }
    return body + " >>";
}

void addToForm(PDFDocument& document, const std::string& field, Rewrites& rewrites) {
    auto catalog = document.catalog();
    auto form = catalog.getKey("/AcroForm");
    if (!form.isDictionary()) {
        rewrites.add(catalog, withEntries(catalog, {{"/AcroForm", "<< /Fields [" + field + "] /SigFlags 3 >>"}}));
        return;
    }
    auto entries = entriesOf(appendTo(form, "/Fields", field, rewrites));
    entries.emplace_back("/SigFlags", "3");
    if (form.isIndirect()) {
        rewrites.add(form, withEntries(form, entries));
    } else {
        rewrites.add(catalog, withEntries(catalog, {{"/AcroForm", withEntries(form, entries)}}));
    }
}

}  // namespace

SignatureObjects makeSignatureObjects(PDFDocument& document, QPDFObjectHandle page, const SignatureFields& fields,
                                      const std::string& fieldName) {
    SignatureObjects objects{{}, NewObjects(document.firstFreeNumber()), 0};
    const int field = objects.added.reserve();
    objects.signature = objects.added.add(signatureDictionary(fields));
    objects.added.define(field, fieldAndWidget(page, fields, fieldName, objects.signature, objects.added));
    if (!objects.added.complete()) throw std::logic_error("a reserved object was not defined");

    Rewrites rewrites;
    const auto pageEntries = entriesOf(appendTo(page, "/Annots", reference(field), rewrites));
    if (!pageEntries.empty()) rewrites.add(page, withEntries(page, pageEntries));
    addToForm(document, reference(field), rewrites);
    objects.rewritten = std::move(rewrites).list();
    return objects;
}

std::vector<UpdateObject> allObjects(const SignatureObjects& objects) {
    auto list = objects.rewritten;
    for (const auto& [number, body] : objects.added.bodies()) list.push_back({number, 0, body});
    return list;
}

}  // namespace lumid::pades
