#include "AppearanceLayout.hpp"

#include <algorithm>
#include <optional>

namespace lumid::pades {

namespace {

// The name is this much larger than the other lines, which are never larger than maximumSize points.
constexpr double nameScale = 1.4;
constexpr double maximumSize = 14;

// Sizes of the lines for one way of writing the name (one line or two).
struct Candidate {
    std::vector<std::u32string> nameLines;
    double size = 0;  // of the heading and the time
    double nameSize = 0;
    bool crowded = false;  // the name fits only smaller than the other lines would be
};

// The widest of `texts` in ems.
double widestEm(const FontSubset& font, const std::vector<std::u32string>& texts) {
    int widest = 0;
    for (const auto& text : texts) widest = std::max(widest, font.advance(text));
    return widest / 1000.0;
}

// The largest sizes with which every line fits `innerWidth` and all of them `innerHeight`.
Candidate sized(const FontSubset& font, const AppearanceLines& lines, std::vector<std::u32string> nameLines,
                double innerWidth, double innerHeight) {
    const double lineHeight = (font.metrics.ascent - font.metrics.descent + font.metrics.lineGap) / 1000.0;
    Candidate candidate{std::move(nameLines)};
    const double otherWidth = widestEm(font, {lines.heading, lines.time});
    candidate.size = otherWidth > 0 ? std::min(maximumSize, innerWidth / otherWidth) : maximumSize;
    const double nameWidth = widestEm(font, candidate.nameLines);
    candidate.nameSize = nameScale * candidate.size;
    if (nameWidth > 0) candidate.nameSize = std::min(candidate.nameSize, innerWidth / nameWidth);
    // The name is never smaller than the rest: the other lines shrink with it.
    candidate.crowded = candidate.nameSize < candidate.size;
    candidate.size = std::min(candidate.size, candidate.nameSize);
    const double height = lineHeight * (2 * candidate.size +
                                        static_cast<double>(candidate.nameLines.size()) * candidate.nameSize);
    if (height > innerHeight) {
        const double shrink = innerHeight / height;
        candidate.size *= shrink;
        candidate.nameSize *= shrink;
    }
    return candidate;
}

// Larger, or as large and with a shorter widest line: of breaks that allow the same size, the most even.
bool better(const FontSubset& font, const Candidate& a, const Candidate& b) {
    constexpr double sameSize = 1e-9;
    if (a.nameSize > b.nameSize * (1 + sameSize)) return true;
    return a.nameSize >= b.nameSize * (1 - sameSize) &&
           widestEm(font, a.nameLines) < widestEm(font, b.nameLines);
}

// The name on one line, or on two where that lets it be larger when one line would crowd it.
Candidate bestCandidate(const FontSubset& font, const AppearanceLines& lines, double innerWidth,
                        double innerHeight) {
    Candidate oneLine = sized(font, lines, {lines.name}, innerWidth, innerHeight);
    if (!oneLine.crowded) return oneLine;
    std::optional<Candidate> best;
    for (auto space = lines.name.find(U' '); space != std::u32string::npos;
         space = lines.name.find(U' ', space + 1)) {
        Candidate broken = sized(font, lines, {lines.name.substr(0, space), lines.name.substr(space + 1)},
                                 innerWidth, innerHeight);
        if (!best || better(font, broken, *best)) best = std::move(broken);
    }
    return best && best->nameSize > oneLine.nameSize ? std::move(*best) : oneLine;
}

}  // namespace

double appearanceMargin(double width, double height) {
    return std::min(3.0, 0.06 * std::min(width, height));
}

std::vector<PlacedLine> layoutAppearance(const FontSubset& font, const AppearanceLines& lines, double width,
                                         double height) {
    const double margin = appearanceMargin(width, height);
    const double innerWidth = width - 2 * margin;
    const double innerHeight = height - 2 * margin;
    const Candidate candidate = bestCandidate(font, lines, innerWidth, innerHeight);

    std::vector<PlacedLine> placed;
    const auto add = [&placed, &margin](const std::u32string& text, double size) {
        if (!text.empty()) placed.push_back({text, size, margin, 0});
    };
    add(lines.heading, candidate.size);
    for (const auto& nameLine : candidate.nameLines) add(nameLine, candidate.nameSize);
    add(lines.time, candidate.size);

    // Lines follow at the font's line distance; the block stands in the middle of the box's height.
    const auto& metrics = font.metrics;
    const double lineHeight = (metrics.ascent - metrics.descent + metrics.lineGap) / 1000.0;
    double blockHeight = 0;
    for (const auto& line : placed) blockHeight += lineHeight * line.size;
    double top = height - margin - (innerHeight - blockHeight) / 2;
    for (auto& line : placed) {
        line.baseline = top - metrics.ascent / 1000.0 * line.size;
        top -= lineHeight * line.size;
    }
    return placed;
}

}  // namespace lumid::pades
