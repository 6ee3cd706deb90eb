#include "lumid/report/ReportPage.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <vector>

#include <QBuffer>
#include <QFontMetricsF>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include "lumid/report/ReportFile.hpp"
#include "lumid/report/ReportFont.hpp"

namespace lumid::report {

namespace {

// The page's fixed layout, in PDF points from the top left corner of an A4 sheet.
namespace layout {
constexpr QSizeF page{595, 842};
constexpr std::array<qreal, 9> rules{55.8, 82.9, 260.3, 283.5, 491.9, 514.4, 608.2, 687.9, 748.4};
constexpr qreal ruleLeft = 58.1;
constexpr QSizeF ruleSize{476.5, 1.2};
constexpr std::array<qreal, 8> citizenRows{295.2, 317.6, 340.9, 364.1, 386.6, 422.2, 456.3, 479.5};
constexpr std::array<qreal, 4> documentRows{525.3, 548.5, 571.7, 595.0};
constexpr QRectF photoBox{58.9, 96.8, 120.1, 151.1};

constexpr qreal textLeft = 67.4;
constexpr qreal valueLeft = 175.1;
constexpr qreal notesLeft = 57.4;
constexpr qreal labelLineStep = 11.6;
constexpr qreal notesTop = 699.6;
constexpr qreal notesLineStep = 9.4;

constexpr qreal titleSize = 13.5;
constexpr qreal textSize = 10;
constexpr qreal notesSize = 8.8;

constexpr qreal titleCentre = 69;
constexpr qreal citizenHeadingCentre = 271.9;
constexpr qreal documentHeadingCentre = 502;
constexpr qreal printedCentre = 620.6;
}  // namespace layout

const QString reportTitle = QStringLiteral("ČITAČ ELEKTRONSKE LIČNE KARTE: ŠTAMPA PODATAKA");
const QString citizenHeading = QStringLiteral("Podaci o građaninu");
const QString documentHeading = QStringLiteral("Podaci o dokumentu");
const QString printedPrefix = QStringLiteral("Datum štampe: ");
const std::array<QString, 5> reportNotes{
    QStringLiteral("1. U čipu lične karte, podaci o imenu i prezimenu imaoca lične karte ispisani su na "
                   "nacionalnom pismu onako kako su"),
    QStringLiteral("ispisani na samom obrascu lične karte, dok su ostali podaci ispisani latiničkim pismom."),
    QStringLiteral(
        "2. Ako se ime lica sastoji od dve reči čija je ukupna dužina između 20 i 30 karaktera ili "
        "prezimena od dve reči čija je"),
    QStringLiteral(
        "ukupna dužina između 30 i 36 karaktera, u čipu lične karte izdate pre 18.08.2014. godine, "
        "druga reč u imenu ili"),
    QStringLiteral("prezimenu skraćuje se na prva dva karaktera."),
};

// What the user reads when Qt cannot give a PDF context; the writer itself has no more to say.
const QString noPDFContext = QStringLiteral("PDF se ne može napraviti.");

// One text of the page: its left edge at `x`, the middle of its capital letters on `centreLine`.
struct PlacedText {
    QString text;
    qreal x = 0;
    qreal centreLine = 0;
    qreal size = 0;
};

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
        // One line in the order it is stored: no line break, override or isolate from the card moves it.
        const QString value = printableLine(QString::fromStdString(fields[row].value));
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
