#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <filesystem>
#include <functional>

namespace lumid::pades::testing {

// Rewrites a test PDF through qpdf after `edit` changed its objects (a whole new file, no update).
inline void editWithQPDF(const std::filesystem::path& file, const std::function<void(QPDF&)>& edit) {
    QPDF pdf;
    pdf.processFile(file.c_str());
    edit(pdf);
    const auto written = file.string() + ".new";
    QPDFWriter writer(pdf, written.c_str());
    writer.write();
    std::filesystem::rename(written, file);
}

}  // namespace lumid::pades::testing
