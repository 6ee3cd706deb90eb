/*
 * Runs `pdftotext -bbox` on a PDF and picks the words with their boxes out of its HTML output by
 * regular expression, then decodes the entities in each word.
 */
#include "PDFWords.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <utility>

#include "Process.hpp"

namespace lumid {

namespace {

std::string unescaped(std::string text) {
    // `&amp;` has to come last: "&amp;lt;" then becomes the literal text "&lt;", while decoding it
    // first would turn it into "<".
    static const std::vector<std::pair<std::string, std::string>> entities{
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&#39;", "'"}, {"&amp;", "&"}};
    for (const auto& [entity, character] : entities) {
        for (auto at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1)) {
            text.replace(at, entity.size(), character);
        }
    }
    return text;
}

}  // namespace

std::string programOutput(const std::vector<std::string>& argv) {
    const auto result = runProcess(argv);
    // EXPECT does not stop the test, so the caller still gets whatever output there was.
    EXPECT_EQ(result.exitStatus, 0) << argv.front() << ": " << result.err;
    return result.out;
}

std::vector<PDFWord> pdfWords(const std::filesystem::path& pdf) {
    const std::string html = programOutput({"pdftotext", "-bbox", pdf.string(), "-"});
    // Groups 1 to 4 are the box and group 5 the text, which cannot contain a raw "<".
    static const std::regex word(
        R"re(<word xMin="([-0-9.]+)" yMin="([-0-9.]+)" xMax="([-0-9.]+)" yMax="([-0-9.]+)">([^<]*)</word>)re");
    std::vector<PDFWord> words;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), word); it != std::sregex_iterator(); ++it) {
        const auto& match = *it;
        words.push_back({unescaped(match[5]), std::stod(match[1]), std::stod(match[2]), std::stod(match[3]),
                         std::stod(match[4])});
    }
    return words;
}

}  // namespace lumid
