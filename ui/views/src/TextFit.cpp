/*
 * Finds the largest whole pixel size at which wrapped text keeps to a number of lines, trying
 * downwards from the font's own size. If even the smallest allowed size needs too many lines, the
 * text is cut with an ellipsis. TextFit::fit hands the result to QML as a map.
 */
#include "lumid/ui/views/TextFit.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include <QFontInfo>
#include <QFontMetricsF>
#include <QTextLayout>

namespace lumid::ui::views {

namespace {
// Quick's fonts take whole pixel sizes.
QFont sized(QFont font, int pixelSize) {
    font.setPixelSize(std::max(1, pixelSize));
    return font;
}

// The text's lines when wrapped at `width`: start and length of each.
std::vector<std::pair<int, int>> wrappedLines(const QString& text, const QFont& font, double width) {
    QTextLayout layout(text, font);
    QTextOption option;
    // A word longer than the line is broken inside rather than left to overflow.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    std::vector<std::pair<int, int>> lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // Offsets into the text, which fitText uses to cut it.
        lines.emplace_back(line.textStart(), line.textLength());
    }
    layout.endLayout();
    return lines;
}
}  // namespace

FittedText fitText(const QString& text, const QFont& font, double width, int maxLines, double minScale) {
    // pixelSize() is -1 for a font set in points; QFontInfo then supplies the resolved size.
    const int full = font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize();
    // Rounded up so the size never drops below the scale: 20 pixels at 0.72 give 14.4, hence 15.
    const int smallest = std::max(1, static_cast<int>(std::ceil(full * std::clamp(minScale, 0.0, 1.0))));
    if (!(width > 0) || maxLines < 1 || text.isEmpty()) return {static_cast<double>(full), text, false};
    for (int size = full; size >= smallest; --size) {
        if (static_cast<int>(wrappedLines(text, sized(font, size), width).size()) <= maxLines) {
            return {static_cast<double>(size), text, false};
        }
    }
    const QFont small = sized(font, smallest);
    const auto lines = wrappedLines(text, small, width);
    // The index is valid: the loop's last try, at this same size, gave more than maxLines lines.
    const auto& last = lines[static_cast<std::size_t>(maxLines - 1)];
    const QString kept = text.left(last.first);
    // Takes everything from the last permitted line to the end, with line breaks turned into
    // spaces, so that it can be elided as one line.
    const QString rest = text.mid(last.first).simplified();
    return {static_cast<double>(smallest),
            kept + QFontMetricsF(small).elidedText(rest, Qt::ElideRight, width), true};
}

QVariantMap TextFit::fit(const QString& text, const QFont& font, double width, int maxLines,
                         double minScale) {
    const FittedText fitted = fitText(text, font, width, maxLines, minScale);
    return {{QStringLiteral("pixelSize"), fitted.pixelSize},
            {QStringLiteral("text"), fitted.text},
            {QStringLiteral("cut"), fitted.cut}};
}

}  // namespace lumid::ui::views
