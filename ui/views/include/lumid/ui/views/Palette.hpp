#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>

namespace lumid::ui::views {

// The app's own colours; everything else comes from the platform's palette.
namespace palette {
inline const QColor navyInk{34, 56, 77};
inline const QColor steelBlue{79, 115, 145};
inline const QColor chipGold{200, 162, 78};
inline const QColor paperMist{242, 244, 246};
}  // namespace palette

// The same colours for QML, as `LumidPalette.navyInk` and so on (Qt Quick has a `Palette` type of its own).
class Palette final : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(LumidPalette)
    QML_SINGLETON
    Q_PROPERTY(QColor navyInk READ navyInk CONSTANT)
    Q_PROPERTY(QColor steelBlue READ steelBlue CONSTANT)
    Q_PROPERTY(QColor chipGold READ chipGold CONSTANT)
    Q_PROPERTY(QColor paperMist READ paperMist CONSTANT)

public:
    using QObject::QObject;

    QColor navyInk() const { return palette::navyInk; }
    QColor steelBlue() const { return palette::steelBlue; }
    QColor chipGold() const { return palette::chipGold; }
    QColor paperMist() const { return palette::paperMist; }
};

}  // namespace lumid::ui::views
