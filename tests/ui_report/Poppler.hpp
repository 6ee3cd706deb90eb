#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <QByteArray>
#include <QColor>
#include <QImage>

#include "PDFWords.hpp"

namespace lumid::report::test {

using lumid::PDFWord;
using lumid::pdfWords;

// The ascent and descent (below the baseline, positive) of the PDF's one font, per point of size.
struct FontExtent {
    double ascent = 0;
    double descent = 0;
};

struct PDFFont {
    std::string name;
    std::string type;
    bool embedded = false;
};

// Writes `pdf` to `path` (creating its folder) and returns `path`.
std::filesystem::path savedPDF(const QByteArray& pdf, const std::filesystem::path& path);

// pdfinfo's lines as key and value (value trimmed).
std::map<std::string, std::string> pdfInfo(const std::filesystem::path& pdf);
std::vector<PDFFont> pdfFonts(const std::filesystem::path& pdf);
// Every font descriptor's ascent and descent in the PDF's bytes.
std::vector<FontExtent> fontExtents(const QByteArray& pdf);
// The page rendered by pdftoppm at `dpi` into `png`, loaded.
QImage renderedPage(const std::filesystem::path& pdf, int dpi, const std::filesystem::path& png);

// The pixel under the point (x, y) of a page rendered at `dpi`.
QColor pixelAt(const QImage& page, int dpi, double x, double y);

}  // namespace lumid::report::test
