#pragma once

#include <QtQml/qqmlregistration.h>
#include <QMatrix4x4>
#include <QObject>
#include <QPainterPath>
#include <QSizeF>

namespace lumid::ui::views {

// The 14 wavy lines behind a card front without art, filling a rectangle of `size`.
QPainterPath guillochePath(QSizeF size);

// The chip's contact lines in a chip of `size`: a horizontal middle line, two vertical lines and the
// rounded centre pad.
QPainterPath chipContactsPath(QSizeF size);

// Turns a flat item of `size` by `degrees` about its vertical centre line, seen from a distance of
// the larger side divided by `perspective`: the near edge grows and the far edge shrinks. At 180
// degrees the item is mirrored left to right; at 90 it stands edge-on.
QMatrix4x4 flipMatrix(double degrees, QSizeF size, double perspective);

// The geometry for QML: `CardGeometry.flip(angle, width, height, perspective)`.
class CardGeometry final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    Q_INVOKABLE static QMatrix4x4 flip(double degrees, double width, double height, double perspective) {
        return flipMatrix(degrees, {width, height}, perspective);
    }
};

}  // namespace lumid::ui::views
