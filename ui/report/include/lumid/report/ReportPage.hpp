#pragma once

#include <array>
#include <stdexcept>

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include "lumid/monitor/CardHolder.hpp"

namespace lumid::report {

// Rendering or writing the report failed; the text is the system's own description.
class ReportError : public std::runtime_error {
public:
    explicit ReportError(const QString& description) : std::runtime_error(description.toStdString()) {}
    QString description() const { return QString::fromStdString(what()); }
};

// The page's fixed layout, in PDF points from the top left corner of an A4 sheet.
namespace layout {
inline constexpr QSizeF page{595, 842};
inline constexpr std::array<qreal, 9> rules{55.8, 82.9, 260.3, 283.5, 491.9, 514.4, 608.2, 687.9, 748.4};
inline constexpr qreal ruleLeft = 58.1;
inline constexpr QSizeF ruleSize{476.5, 1.2};
inline constexpr std::array<qreal, 8> citizenRows{295.2, 317.6, 340.9, 364.1, 386.6, 422.2, 456.3, 479.5};
inline constexpr std::array<qreal, 4> documentRows{525.3, 548.5, 571.7, 595.0};
inline constexpr QRectF photoBox{58.9, 96.8, 120.1, 151.1};

inline constexpr qreal textLeft = 67.4;
inline constexpr qreal valueLeft = 175.1;
inline constexpr qreal notesLeft = 57.4;
inline constexpr qreal labelLineStep = 11.6;
inline constexpr qreal notesTop = 699.6;
inline constexpr qreal notesLineStep = 9.4;

inline constexpr qreal titleSize = 13.5;
inline constexpr qreal textSize = 10;
inline constexpr qreal notesSize = 8.8;

inline constexpr qreal titleCentre = 69;
inline constexpr qreal citizenHeadingCentre = 271.9;
inline constexpr qreal documentHeadingCentre = 502;
inline constexpr qreal printedCentre = 620.6;
}  // namespace layout

inline const QString reportTitle = QStringLiteral("ČITAČ ELEKTRONSKE LIČNE KARTE: ŠTAMPA PODATAKA");
inline const QString citizenHeading = QStringLiteral("Podaci o građaninu");
inline const QString documentHeading = QStringLiteral("Podaci o dokumentu");
inline const QString printedPrefix = QStringLiteral("Datum štampe: ");
inline const std::array<QString, 5> reportNotes{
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

// The part of `image` that fills `box` keeping its aspect ratio, centred: the overflow is cut away.
QRectF filledSourceRect(QSizeF image, QSizeF box);

// The one-page PDF (595 x 842 points, vector text and rules, fonts embedded, no title or author).
// `photo` may be null: the photo box stays white. Throws ReportError when no PDF can be produced.
QByteArray renderReport(const monitor::CardHolder& holder, const QImage& photo, const QDateTime& printed);

}  // namespace lumid::report
