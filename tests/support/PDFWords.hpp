#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace lumid {

// The standard output of a program that must succeed (a test failure otherwise, with its errors).
std::string programOutput(const std::vector<std::string>& argv);

// A word as `pdftotext -bbox` places it, in points from the top left corner of the page. yMin and yMax
// are the baseline minus the font's ascent and plus its descent, as the PDF's font descriptor gives them.
struct PDFWord {
    std::string text;
    double xMin = 0;
    double yMin = 0;
    double xMax = 0;
    double yMax = 0;
};

// Every word of the document, in reading order.
std::vector<PDFWord> pdfWords(const std::filesystem::path& pdf);

}  // namespace lumid
