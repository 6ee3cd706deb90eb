#pragma once

#include <QtQml/qqmlregistration.h>
#include <QFont>
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace lumid::ui::views {

// How a text is set in a box of `width` with at most `maxLines` lines: the largest size from `font`'s
// pixel size down to `minScale` of it at which the whole text fits, or else the smallest size with the
// text cut (an ellipsis at the end of the last line).
struct FittedText {
    double pixelSize = 0;
    QString text;
    bool cut = false;
};

FittedText fitText(const QString& text, const QFont& font, double width, int maxLines, double minScale);

// The same for QML, where a selectable text (TextEdit) has no shrink-to-fit of its own:
// `TextFit.fit(text, font, width, maxLines, minScale)` gives {pixelSize, text, cut}.
class TextFit final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    Q_INVOKABLE static QVariantMap fit(const QString& text, const QFont& font, double width, int maxLines,
                                       double minScale);
};

}  // namespace lumid::ui::views
