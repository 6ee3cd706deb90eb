/*
 * Assembles a complete PDF in memory around an appearance's objects, so that outside programs can
 * read it. Objects 1 to 4 are the catalog, page tree, page and page content; the appearance's
 * follow. Bodies are written in number order while their offsets are collected for the table.
 */
#include "AppearancePDF.hpp"

#include <cstdio>
#include <map>
#include <stdexcept>

#include "AppearanceNumber.hpp"

namespace lumid::pades::test {

std::string onePagePDF(const NewObjects& objects, int appearance, const Placement& placement) {
    if (!objects.complete()) throw std::logic_error("an appearance object is missing");
    // The matrix only moves the origin; the placement's width and height do not scale the form.
    const std::string pageContent =
        "q 1 0 0 1 " + pdfNumber(placement.x) + " " + pdfNumber(placement.y) + " cm /Sig Do Q";
    std::map<int, std::string> bodies{
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + pdfNumber(pageWidth) + " " +
                pdfNumber(pageHeight) + "] /Resources << /XObject << /Sig " + std::to_string(appearance) +
                " 0 R >> >> /Contents 4 0 R >>"},
        {4, NewObjects::stream({}, pageContent)},
    };
    bodies.insert(objects.bodies().begin(), objects.bodies().end());
    // Catches gaps and collisions alike, as insert drops a number already taken. A next number of
    // 12 requires 11 bodies.
    if (bodies.size() != static_cast<std::size_t>(objects.nextNumber() - 1)) {
        throw std::logic_error("the appearance's objects do not follow the page's");
    }

    std::string pdf = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::string xref = "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
    for (const auto& [number, body] : bodies) {
        std::array<char, 32> entry{};
        // The length so far is this object's offset, so the entry must be made before the body is
        // appended.
        std::snprintf(entry.data(), entry.size(), "%010zu 00000 n \n", pdf.size());
        xref += entry.data();
        pdf += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
    }
    const std::size_t xrefOffset = pdf.size();
    pdf += xref;
    pdf += "trailer\n<< /Size " + std::to_string(bodies.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xrefOffset) + "\n%%EOF\n";
    return pdf;
}

}  // namespace lumid::pades::test
