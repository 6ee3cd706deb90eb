#pragma once

#include <memory>

#include <QtQml/qqmlregistration.h>
#include <QObject>

class QVariantAnimation;

namespace lumid::ui::views {

// A spring given the way designers give it: `response` is the period in seconds of the undamped
// spring, `dampingFraction` the ratio to critical damping (1 = no overshoot). For unit mass that is
// a stiffness k = (2π / response)² and a damping c = 2 · dampingFraction · √k. Qt Quick's own
// SpringAnimation takes an acceleration factor and a 0-1 "damping" that do not map onto these, so
// the curve is computed here.
struct Spring {
    double response = 0.55;
    double dampingFraction = 0.78;

    // How far from start (0) to target (1) the spring has moved after `seconds`; overshoots a
    // little for fractions below 1. A spring with no positive response is at its target at once.
    double progress(double seconds) const;
    // When the remaining swing has died down below a thousandth of the distance.
    double settleSeconds() const;
};

// A number that follows `target` on a spring, frame by frame. With `reduceMotion` on it moves with an
// ease-in-out of `reducedDuration` milliseconds instead, or jumps when that is 0.
class SpringValue : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double target READ target WRITE setTarget NOTIFY targetChanged)
    Q_PROPERTY(double response READ response WRITE setResponse NOTIFY springChanged)
    Q_PROPERTY(double dampingFraction READ dampingFraction WRITE setDampingFraction NOTIFY springChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged)
    Q_PROPERTY(int reducedDuration READ reducedDuration WRITE setReducedDuration NOTIFY reduceMotionChanged)
    Q_PROPERTY(double value READ value NOTIFY valueChanged)
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)

public:
    explicit SpringValue(QObject* parent = nullptr);
    ~SpringValue() override;

    double target() const { return target_; }
    void setTarget(double target);
    double response() const { return spring_.response; }
    void setResponse(double seconds);
    double dampingFraction() const { return spring_.dampingFraction; }
    void setDampingFraction(double fraction);
    bool reduceMotion() const { return reduceMotion_; }
    void setReduceMotion(bool on);
    int reducedDuration() const { return reducedDuration_; }
    void setReducedDuration(int milliseconds);
    double value() const { return value_; }
    bool running() const;

    // Stops any motion and shows `value` now; the target stays.
    Q_INVOKABLE void jumpTo(double value);
    // Starts again from `value` towards the target.
    Q_INVOKABLE void animateFrom(double value);

signals:
    void targetChanged();
    void springChanged();
    void reduceMotionChanged();
    void valueChanged();
    void runningChanged();

private:
    void setValue(double value);
    void moveToTarget();

    Spring spring_;
    double target_ = 0;
    double value_ = 0;
    bool reduceMotion_ = false;
    int reducedDuration_ = 0;
    std::unique_ptr<QVariantAnimation> animation_;
};

}  // namespace lumid::ui::views
