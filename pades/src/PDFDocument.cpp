#include "PDFDocument.hpp"

#include <qpdf/QPDFExc.hh>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <stdexcept>

#include "PDFErrors.hpp"

namespace lumid::pades {

namespace {

// Deeper page or field trees than this are taken for loops that the object identities missed.
constexpr int maximumTreeDepth = 64;

}  // namespace

PDFDocument::PDFDocument(int fd) : qpdf_(std::make_unique<QPDF>()) {
    qpdf_->setSuppressWarnings(true);
    qpdf_->setAttemptRecovery(false);
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) throw errors::unreadable(errno);
    FILE* file = ::fdopen(own, "rb");
    if (file == nullptr) {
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
    if (qpdf_->isEncrypted()) throw errors::encrypted();
    auto root = catalog();
    if (!root.isDictionary() || !root.isIndirect() || !root.getKey("/Pages").isDictionary()) {
        throw errors::damaged();
    }
}

QPDFObjectHandle PDFDocument::trailer() {
    return qpdf_->getTrailer();
}

QPDFObjectHandle PDFDocument::catalog() {
    return qpdf_->getTrailer().getKey("/Root");
}

std::optional<QPDFObjectHandle> PDFDocument::page(int number) {
    std::set<QPDFObjGen> seen;
    int left = number;
    std::optional<QPDFObjectHandle> found;
    // Depth first, in page order; a node met twice is not walked again.
    const std::function<void(QPDFObjectHandle, int)> walk = [&](QPDFObjectHandle node, int depth) {
        if (found || depth > maximumTreeDepth || !node.isDictionary()) return;
        if (node.isIndirect() && !seen.insert(node.getObjGen()).second) return;
        auto kids = node.getKey("/Kids");
        if (!kids.isArray()) {
            if (--left == 0) found = node;
            return;
        }
        for (auto& kid : kids.getArrayAsVector()) walk(kid, depth + 1);
    };
    if (number >= 1) walk(catalog().getKey("/Pages"), 0);
    return found;
}

std::set<std::string> PDFDocument::fieldNames() {
    std::set<std::string> names;
    std::set<QPDFObjGen> seen;
    const std::function<void(QPDFObjectHandle, const std::string&, int)> walk =
        [&](QPDFObjectHandle field, const std::string& parent, int depth) {
            if (depth > maximumTreeDepth || !field.isDictionary()) return;
            if (field.isIndirect() && !seen.insert(field.getObjGen()).second) return;
            auto name = parent;
            if (auto partial = field.getKey("/T"); partial.isString()) {
                name = parent.empty() ? partial.getUTF8Value() : parent + "." + partial.getUTF8Value();
                names.insert(name);
            }
            auto kids = field.getKey("/Kids");
            if (kids.isArray()) {
                for (auto& kid : kids.getArrayAsVector()) walk(kid, name, depth + 1);
            }
        };
    auto fields = catalog().getKey("/AcroForm").getKey("/Fields");
    if (fields.isArray()) {
        for (auto& field : fields.getArrayAsVector()) walk(field, {}, 0);
    }
    return names;
}

int PDFDocument::firstFreeNumber() {
    auto size = trailer().getKey("/Size");
    const long long declared = size.isInteger() ? size.getIntValue() : 0;
    const long long used = static_cast<long long>(qpdf_->getObjectCount()) + 1;
    const auto first = std::max(declared, used);
    // Object numbers stay below what a cross-reference section can name.
    if (first < 1 || first > 8'000'000) throw errors::damaged();
    return static_cast<int>(first);
}

}  // namespace lumid::pades
