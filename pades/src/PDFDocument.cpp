/*
 * Reads a PDF through qpdf and works out which of its objects change when a signature field is
 * added; it returns their new text and writes nothing to the file. The constructor turns away
 * encrypted and damaged documents, and the other methods build on the catalog and page tree it has
 * checked. The reference that page() finds is what withSignatureField takes. The page and field
 * trees are walked with a set of visited objects and a depth limit, so a loop in the file cannot
 * keep them running.
 */
#include "PDFDocument.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <stdexcept>

#include "PDFErrors.hpp"

namespace lumid::pades {

namespace {

// Deeper page or field trees than this are taken for loops that the object identities missed.
constexpr int maximumTreeDepth = 64;

using Entries = std::vector<std::pair<std::string, std::string>>;

// A dictionary's text as qpdf writes it, with `entries` (key, value text) set.
std::string withEntries(QPDFObjectHandle dictionary, const Entries& entries) {
    // Works on a copy, so the document held by qpdf stays as it was read. The keys are removed
    // first, because a key written twice would make the dictionary ambiguous.
    auto copy = dictionary.shallowCopy();
    for (const auto& entry : entries) copy.removeKey(entry.first);
    auto text = copy.unparseResolved();
    // The last ">>" closes the dictionary itself, as nested ones end earlier. "<< /Type /Page >>"
    // with /Annots set to "[12 0 R]" gets the entry just before that end.
    const auto end = text.rfind(">>");
    if (end == std::string::npos) throw errors::damaged();
    std::string added;
    for (const auto& entry : entries) added += entry.first + " " + entry.second + " ";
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
        // Each body is made from the object as read, so a second one would lose the first one's
        // change; it is refused instead.
        if (!objects_.emplace(id.getObj(), UpdateObject{id.getObj(), id.getGen(), std::move(body)}).second) {
            throw errors::damaged();
        }
    }
    std::vector<UpdateObject> list() {
        std::vector<UpdateObject> list;
        // The bodies are moved out, so this serves for one call. The map yields them by ascending
        // number.
        for (auto& numbered : objects_) list.push_back(std::move(numbered.second));
        return list;
    }

private:
    std::map<int, UpdateObject> objects_;
};

// `item` appended to the array under `key` of `owner`: the array object itself is rewritten when it is
// indirect; otherwise the returned entry goes into the owner.
Entries appendTo(QPDFObjectHandle owner, const std::string& key, const std::string& item, Rewrites& rewrites) {
    auto array = owner.getKey(key);
    if (array.isArray() && array.isIndirect()) {
        rewrites.add(array, withItem(array, item));
        return {};
    }
    // A direct array is written anew with the item at its end; without an array, the entry starts
    // one that holds just the item.
    return {{key, array.isArray() ? withItem(array, item) : "[" + item + "]"}};
}

}  // namespace

PDFDocument::~PDFDocument() = default;

PDFDocument::PDFDocument(int fd) : qpdf_(std::make_unique<QPDF>()) {
    // qpdf would otherwise print its warnings to standard error.
    qpdf_->setSuppressWarnings(true);
    qpdf_->setAttemptRecovery(false);
    // qpdf closes the file it is given, so it gets a duplicate and the caller's descriptor stays
    // open. The two share one file position, which reading moves.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) throw errors::unreadable(errno);
    FILE* file = ::fdopen(own, "rb");
    if (file == nullptr) {
        // Saved first, because close() may change errno.
        const int error = errno;
        ::close(own);
        throw errors::unreadable(error);
    }
    try {
        qpdf_->processFile("document", file, true);
    } catch (const QPDFExc& failure) {
        if (failure.getErrorCode() == qpdf_e_password) throw errors::encrypted();
        throw errors::damaged();
    } catch (const std::exception&) {
        throw errors::damaged();
    }
    // A file can be encrypted and still open without asking for a password; it is refused as well.
    if (qpdf_->isEncrypted()) throw errors::encrypted();
    auto root = qpdf_->getTrailer().getKey("/Root");
    if (!root.isDictionary() || !root.isIndirect() || !root.getKey("/Pages").isDictionary()) {
        throw errors::damaged();
    }
}

TrailerReferences PDFDocument::trailerReferences() {
    auto trailer = qpdf_->getTrailer();
    auto info = trailer.getKey("/Info");
    auto id = trailer.getKey("/ID");
    // unparse() gives the reference "n g R" for an indirect value and the full text for a direct
    // one; either can stand in the new trailer.
    return {trailer.getKey("/Root").unparse(), info.isNull() ? std::string() : info.unparse(),
            id.isArray() ? id.unparse() : std::string()};
}

std::optional<ObjectReference> PDFDocument::page(int number) {
    std::set<QPDFObjGen> seen;
    int left = number;
    std::optional<QPDFObjectHandle> found;
    // Depth first, in page order; a node met twice is not walked again.
    const std::function<void(QPDFObjectHandle, int)> walk = [&](QPDFObjectHandle node, int depth) {
        if (found || depth > maximumTreeDepth || !node.isDictionary()) return;
        if (node.isIndirect() && !seen.insert(node.getObjGen()).second) return;
        auto kids = node.getKey("/Kids");
        if (!kids.isArray()) {
            // A node without /Kids counts as a page. For page 3 behind a branch of two pages,
            // `left` falls from 3 to 1 there and reaches 0 at the next page.
            if (--left == 0) found = node;
            return;
        }
        for (auto& kid : kids.getArrayAsVector()) walk(kid, depth + 1);
    };
    if (number >= 1) walk(qpdf_->getTrailer().getKey("/Root").getKey("/Pages"), 0);
    if (!found || !found->isIndirect()) return std::nullopt;
    return ObjectReference{found->getObjectID(), found->getGeneration()};
}

std::set<std::string> PDFDocument::fieldNames() {
    std::set<std::string> names;
    std::set<QPDFObjGen> seen;
    const std::function<void(QPDFObjectHandle, const std::string&, int)> walk =
        [&](QPDFObjectHandle field, const std::string& parent, int depth) {
            if (depth > maximumTreeDepth || !field.isDictionary()) return;
            // Only indirect objects have an identity to remember; for direct ones the depth limit
            // alone applies.
            if (field.isIndirect() && !seen.insert(field.getObjGen()).second) return;
            auto name = parent;
            // /T "city" under the parent "address" gives "address.city". A kid without /T, such as
            // a mere widget, adds no name and hands its parent's on.
            if (auto partial = field.getKey("/T"); partial.isString()) {
                name = parent.empty() ? partial.getUTF8Value() : parent + "." + partial.getUTF8Value();
                names.insert(name);
            }
            auto kids = field.getKey("/Kids");
            if (kids.isArray()) {
                for (auto& kid : kids.getArrayAsVector()) walk(kid, name, depth + 1);
            }
        };
    auto fields = qpdf_->getTrailer().getKey("/Root").getKey("/AcroForm").getKey("/Fields");
    if (fields.isArray()) {
        for (auto& field : fields.getArrayAsVector()) walk(field, {}, 0);
    }
    return names;
}

int PDFDocument::firstFreeNumber() {
    auto size = qpdf_->getTrailer().getKey("/Size");
    const long long declared = size.isInteger() ? size.getIntValue() : 0;
    const long long used = static_cast<long long>(qpdf_->getObjectCount()) + 1;
    // The larger one wins, in case /Size is missing or too low: /Size 40 with a qpdf count of 45
    // gives 46.
    const auto first = std::max(declared, used);
    // Object numbers stay below what a cross-reference section can name.
    if (first < 1 || first > 8'000'000) throw errors::damaged();
    return static_cast<int>(first);
}

std::vector<UpdateObject> PDFDocument::withSignatureField(const ObjectReference& pageReference,
                                                          const std::string& widget) {
    Rewrites rewrites;
    auto page = qpdf_->getObject(pageReference.number, pageReference.generation);
    const auto annotations = appendTo(page, "/Annots", widget, rewrites);
    // No entries means that the annotation array is an object of its own and already rewritten, so
    // the page can stay as it is.
    if (!annotations.empty()) rewrites.add(page, withEntries(page, annotations));

    auto catalog = qpdf_->getTrailer().getKey("/Root");
    auto form = catalog.getKey("/AcroForm");
    if (!form.isDictionary()) {
        rewrites.add(catalog, withEntries(catalog, {{"/AcroForm", "<< /Fields [" + widget + "] /SigFlags 3 >>"}}));
        return rewrites.list();
    }
    auto entries = appendTo(form, "/Fields", widget, rewrites);
    // The flags have to be set even when the /Fields array was rewritten separately, so the form
    // always changes, unlike the page.
    entries.emplace_back("/SigFlags", "3");
    if (form.isIndirect()) {
        rewrites.add(form, withEntries(form, entries));
    } else {
        // A direct form has no number of its own and is part of the catalog, so its new text goes
        // into a rewritten catalog.
        rewrites.add(catalog, withEntries(catalog, {{"/AcroForm", withEntries(form, entries)}}));
    }
    return rewrites.list();
}

}  // namespace lumid::pades
