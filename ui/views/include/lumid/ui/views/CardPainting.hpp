#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>

// The card's drawn parts that need curves, diagonal gradients or rounded clipping: painted with
// QPainter, so they look the same under every scene graph backend, the software one included.
namespace lumid::ui::views {

// The card's own layers: the navy-to-steel gradient, the art with its shading or else the guilloche,
// and the faint inner outline, all clipped to the rounded card shape.
class CardSurfacePainting : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QImage art READ art WRITE setArt NOTIFY artChanged)
    Q_PROPERTY(double cornerRadius READ cornerRadius WRITE setCornerRadius NOTIFY cornerRadiusChanged)

public:
    explicit CardSurfacePainting(QQuickItem* parent = nullptr);

    QImage art() const { return art_; }
    void setArt(const QImage& art);
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double radius);
    void paint(QPainter* painter) override;

signals:
    void artChanged();
    void cornerRadiusChanged();

private:
    QImage art_;
    double cornerRadius_ = 14;
};

// A soft shadow under a rounded rectangle that is `blur` smaller than this item on every side.
class SoftShadow : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY shapeChanged)
    Q_PROPERTY(double blur READ blur WRITE setBlur NOTIFY shapeChanged)
    Q_PROPERTY(double cornerRadius READ cornerRadius WRITE setCornerRadius NOTIFY shapeChanged)

public:
    explicit SoftShadow(QQuickItem* parent = nullptr);

    QColor color() const { return color_; }
    void setColor(const QColor& color);
    double blur() const { return blur_; }
    void setBlur(double blur);
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double radius);
    void paint(QPainter* painter) override;

signals:
    void shapeChanged();

private:
    QColor color_{0, 0, 0, 77};
    double blur_ = 12;
    double cornerRadius_ = 14;
};

// An image scaled to fill the item and clipped to a rounded rectangle, with a thin inner border.
class RoundedImage : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)
    Q_PROPERTY(double cornerRadius READ cornerRadius WRITE setCornerRadius NOTIFY lookChanged)
    Q_PROPERTY(QColor borderColor READ borderColor WRITE setBorderColor NOTIFY lookChanged)

public:
    explicit RoundedImage(QQuickItem* parent = nullptr);

    QImage image() const { return image_; }
    void setImage(const QImage& image);
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double radius);
    QColor borderColor() const { return borderColor_; }
    void setBorderColor(const QColor& color);
    void paint(QPainter* painter) override;

signals:
    void imageChanged();
    void lookChanged();

private:
    QImage image_;
    double cornerRadius_ = 7;
    QColor borderColor_{Qt::transparent};
};

// The gold chip with its contact lines.
class ChipPainting : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(Chip)

public:
    explicit ChipPainting(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;
};

// The card shape outlined with a dashed line, for the empty slot.
class DashedOutline : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

public:
    explicit DashedOutline(QQuickItem* parent = nullptr);

    QColor color() const { return color_; }
    void setColor(const QColor& color);
    void paint(QPainter* painter) override;

signals:
    void colorChanged();

private:
    QColor color_{Qt::gray};
};

}  // namespace lumid::ui::views
