/*
 * Runs poppler's command-line tools on a PDF and turns their text or PNG output into values a test
 * can assert on. The tools read from disk, so report bytes go through savedPDF first, and its
 * returned path feeds pdfInfo, pdfFonts and renderedPage. fontExtents instead searches the bytes
 * in memory. pixelAt reads the image that renderedPage loaded and must be given the same dpi.
 */
#include "Poppler.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "Process.hpp"

namespace lumid::report::test {

namespace {

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::filesystem::path savedPDF(const QByteArray& pdf, const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(pdf.constData(), pdf.size());
    return path;
}

std::map<std::string, std::string> pdfInfo(const std::filesystem::path& pdf) {
    std::istringstream lines(programOutput({"pdfinfo", pdf.string()}));
    std::map<std::string, std::string> info;
    for (std::string line; std::getline(lines, line);) {
        const auto colon = line.find(':');
        // Splits at the first colon, so a value with colons of its own stays whole; a repeated key
        // keeps its last value.
        if (colon != std::string::npos) info[line.substr(0, colon)] = trimmed(line.substr(colon + 1));
    }
    return info;
}

std::vector<PDFFont> pdfFonts(const std::filesystem::path& pdf) {
    std::istringstream lines(programOutput({"pdffonts", pdf.string()}));
    std::vector<PDFFont> fonts;
    std::string line;
    // A heading line and a line of dashes come first.
    std::getline(lines, line);
    std::getline(lines, line);
    // The type may contain spaces, so it matches lazily and the three yes/no columns fix where it
    // ends. Group 4 is the first of them, the embedded flag.
    static const std::regex row(R"(^(\S+)\s+(.+?)\s+(\S+)\s+(yes|no)\s+(yes|no)\s+(yes|no)\s+\d+\s+\d+\s*$)");
    while (std::getline(lines, line)) {
        std::smatch match;
        if (!std::regex_match(line, match, row)) {
            ADD_FAILURE() << "pdffonts line not understood: " << line;
            continue;
        }
        fonts.push_back({match[1], match[2], match[4] == "yes"});
    }
    return fonts;
}

std::vector<FontExtent> fontExtents(const QByteArray& pdf) {
    const std::string text = pdf.toStdString();
    static const std::regex descriptor(
        R"(/Type\s*/FontDescriptor[^>]*?/Ascent\s+([-0-9.]+)[^>]*?/Descent\s+([-0-9.]+))");
    std::vector<FontExtent> extents;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), descriptor); it != std::sregex_iterator();
         ++it) {
        // Descriptors count in thousandths of the font size, with descent negative: -212 becomes
        // 0.212.
        extents.push_back({std::stod((*it)[1]) / 1000, -std::stod((*it)[2]) / 1000});
    }
    return extents;
}

QImage renderedPage(const std::filesystem::path& pdf, int dpi, const std::filesystem::path& png) {
    std::filesystem::create_directories(png.parent_path());
    auto prefix = png;
    // pdftoppm adds ".png" to the prefix itself.
    prefix.replace_extension();
    programOutput({"pdftoppm", "-png", "-singlefile", "-r", std::to_string(dpi), pdf.string(), prefix.string()});
    return QImage(QString::fromStdString(png.string()));
}

QColor pixelAt(const QImage& page, int dpi, double x, double y) {
    const double scale = dpi / 72.0;
    return page.pixelColor(static_cast<int>(x * scale), static_cast<int>(y * scale));
}

}  // namespace lumid::report::test
