#include "lumid/report/ReportPage.hpp"

#include <algorithm>
#include <chrono>
#include <vector>

#include <QBuffer>
#include <QFontMetricsF>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include "lumid/report/ReportFont.hpp"

namespace lumid::report {

namespace {

// What the user reads when Qt cannot give a PDF context; the writer itself has no more to say.
const QString noPDFContext = QStringLiteral("PDF se ne može napraviti.");

// One text of the page: its left edge at `x`, the middle of its capital letters on `centreLine`.
struct PlacedText {
    QString text;
    qreal x = 0;
    qreal centreLine = 0;
    qreal size = 0;
};

// Each text is set on one line: a line break or other control character inside a value becomes a space.
QString oneLine(const std::string& text) {
    QString line = QString::fromStdString(text);
    std::replace_if(
        line.begin(), line.end(), [](QChar c) { return c.category() == QChar::Other_Control; }, QChar(u' '));
    return line;
}

// Pairs fields with row positions; the shorter list decides how many rows there are.
template <std::size_t rowCount>
void addRows(std::vector<PlacedText>& texts, const std::vector<monitor::CardHolder::Field>& fields,
             const std::array<qreal, rowCount>& rows) {
    const std::size_t count = std::min(fields.size(), rows.size());
    for (std::size_t row = 0; row < count; ++row) {
        const qreal y = rows[row];
        const QStringList labelLines = QString::fromStdString(fields[row].label).split(u'\n');
        for (qsizetype line = 0; line < labelLines.size(); ++line) {
            texts.push_back(
                {labelLines[line], layout::textLeft, y + layout::labelLineStep * line, layout::textSize});
        }
        const QString value = oneLine(fields[row].value);
        if (!value.isEmpty()) texts.push_back({value, layout::valueLeft, y, layout::textSize});
    }
}

std::vector<PlacedText> pageTexts(const monitor::CardHolder& holder, const QDateTime& printed) {
    std::vector<PlacedText> texts{
        {reportTitle, layout::textLeft, layout::titleCentre, layout::titleSize},
        {citizenHeading, layout::textLeft, layout::citizenHeadingCentre, layout::textSize}};
    addRows(texts, holder.printCitizen, layout::citizenRows);
    texts.push_back({documentHeading, layout::textLeft, layout::documentHeadingCentre, layout::textSize});
    addRows(texts, holder.printDocument, layout::documentRows);
    const std::chrono::system_clock::time_point printedAt{
        std::chrono::milliseconds(printed.toMSecsSinceEpoch())};
    texts.push_back({printedPrefix + QString::fromStdString(monitor::displayDateStyle(printedAt)),
                     layout::textLeft, layout::printedCentre, layout::textSize});
    for (std::size_t line = 0; line < reportNotes.size(); ++line) {
        texts.push_back({reportNotes[line], layout::notesLeft,
                         layout::notesTop + layout::notesLineStep * line, layout::notesSize});
    }
    return texts;
}

// Qt rounds a font's pixel size to a whole number, so the page is drawn in tenths of a point: every
// size of the page (13.5, 10, 8.8) is then a whole number of device pixels.
constexpr int unitsPerPoint = 10;

QPointF device(QPointF point) {
    return point * unitsPerPoint;
}

QRectF device(const QRectF& rect) {
    return {device(rect.topLeft()), rect.size() * unitsPerPoint};
}

void drawText(QPainter& painter, const PlacedText& placed) {
    const QFont font = reportFont(placed.size);
    painter.setFont(font);
    // drawText at a point places the baseline; the centre line is half a cap height above it.
    const qreal capHeight = QFontMetricsF(font, painter.device()).capHeight() / unitsPerPoint;
    painter.drawText(device(QPointF(placed.x, placed.centreLine + capHeight / 2)), placed.text);
}

void drawPhoto(QPainter& painter, const QImage& photo) {
    if (photo.isNull()) return;
    painter.drawImage(device(layout::photoBox), photo,
                      filledSourceRect(photo.size(), layout::photoBox.size()));
}

void drawPage(QPainter& painter, const monitor::CardHolder& holder, const QImage& photo,
              const QDateTime& printed) {
    // Black on white whatever the desktop's colour scheme.
    painter.fillRect(device(QRectF(QPointF(0, 0), layout::page)), Qt::white);
    for (const qreal y : layout::rules) {
        const QPointF topLeft(layout::ruleLeft, y - layout::ruleSize.height() / 2);
        painter.fillRect(device(QRectF(topLeft, layout::ruleSize)), Qt::black);
    }
    drawPhoto(painter, photo);
    painter.setPen(Qt::black);
    for (const auto& text : pageTexts(holder, printed)) drawText(painter, text);
}

}  // namespace

QRectF filledSourceRect(QSizeF image, QSizeF box) {
    if (image.isEmpty() || box.isEmpty()) return {};
    const qreal scale = std::max(box.width() / image.width(), box.height() / image.height());
    const QSizeF visible = box / scale;
    return {QPointF((image.width() - visible.width()) / 2, (image.height() - visible.height()) / 2), visible};
}

QByteArray renderReport(const monitor::CardHolder& holder, const QImage& photo, const QDateTime& printed) {
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        if (!buffer.open(QIODevice::WriteOnly)) throw ReportError(buffer.errorString());
        QPdfWriter writer(&buffer);
        writer.setResolution(72 * unitsPerPoint);
        writer.setPageLayout(
            QPageLayout(QPageSize(layout::page, QPageSize::Point, QString(), QPageSize::ExactMatch),
                        QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
        writer.setTitle(QString());
        writer.setCreator(QStringLiteral("Lumid"));
        QPainter painter;
        if (!painter.begin(&writer)) throw ReportError(noPDFContext);
        drawPage(painter, holder, photo, printed);
        if (!painter.end()) throw ReportError(noPDFContext);
    }
    return bytes;
}

}  // namespace lumid::report
