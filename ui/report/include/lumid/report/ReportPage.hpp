#pragma once

#include <stdexcept>

#include <QByteArray>
#include <QDateTime>
#include <QImage>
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

// The part of `image` that fills `box` keeping its aspect ratio, centred: the overflow is cut away.
QRectF filledSourceRect(QSizeF image, QSizeF box);

// The one-page PDF (595 x 842 points, vector text and rules, fonts embedded, no title or author).
// `photo` may be null: the photo box stays white. Throws ReportError when no PDF can be produced.
QByteArray renderReport(const monitor::CardHolder& holder, const QImage& photo, const QDateTime& printed);

}  // namespace lumid::report
