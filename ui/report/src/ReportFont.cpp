#include "lumid/report/ReportFont.hpp"

#include <QFontDatabase>
#include <QFontInfo>

namespace lumid::report {

QStringList arialCompatibleFamilies() {
    // fontconfig's metric aliases for Arial.
    return {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"), QStringLiteral("Albany")};
}

QFont resolvedFont(const QString& family, const QStringList& standIns, qreal pointSize) {
    QFont font(family);
    font.setPointSizeF(pointSize);
    // Unhinted advances: the page is the same whatever the screen's font settings.
    font.setHintingPreference(QFont::PreferNoHinting);
    // Qt asks fontconfig for the family's substitutes when it is not installed itself.
    const QString found = QFontInfo(font).family();
    if (found.compare(family, Qt::CaseInsensitive) == 0 || standIns.contains(found, Qt::CaseInsensitive)) {
        return font;
    }
    QFont system = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    system.setPointSizeF(pointSize);
    system.setHintingPreference(QFont::PreferNoHinting);
    return system;
}

QFont reportFont(qreal pointSize) {
    return resolvedFont(reportFontFamily, arialCompatibleFamilies(), pointSize);
}

}  // namespace lumid::report
