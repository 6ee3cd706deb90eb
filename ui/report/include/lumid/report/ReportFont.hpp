#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

namespace lumid::report {

// The family the report is set in (its PostScript name is ArialMT) and the metric-compatible families
// fontconfig offers in its place, so every text keeps its width and position.
inline const QString reportFontFamily = QStringLiteral("Arial");
QStringList arialCompatibleFamilies();

// `family` at `pointSize` when fontconfig resolves it to that family or one of `standIns`; otherwise
// the system font at the same size.
QFont resolvedFont(const QString& family, const QStringList& standIns, qreal pointSize);

// The report's font at `pointSize`.
QFont reportFont(qreal pointSize);

}  // namespace lumid::report
