/*
 * Moves a number to its target along the curve of a damped spring. Spring holds the closed-form
 * maths: progress gives the share of the way covered after some seconds, settleSeconds the time
 * until what remains is negligible. SpringValue stretches that curve over a QVariantAnimation,
 * whose frames come back through setValue. A new target starts a move from the current value; a
 * changed spring or reduced-motion setting counts from the next move on.
 */
#include "lumid/ui/views/Spring.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>

#include <QEasingCurve>
#include <QVariantAnimation>

namespace lumid::ui::views {

namespace {
// Share of the distance that may remain when a spring counts as settled: 0.5 on a move of 500. The
// last frame closes this gap.
constexpr double settledWithin = 0.001;
// Above this the spring is treated as critically damped: the overdamped curve only crawls slower.
constexpr double criticalFraction = 0.999;

// A variant animation whose progress runs through a curve of our own instead of an easing curve.
class CurveAnimation final : public QVariantAnimation {
public:
    // Replaced by moveToTarget before each start.
    std::function<double(double)> curve = [](double progress) { return progress; };

protected:
    QVariant interpolated(const QVariant& from, const QVariant& to, qreal progress) const override {
        const double start = from.toDouble();
        // A spring only comes near its target; the last frame lands on it.
        const double moved = progress >= 1 ? 1.0 : curve(progress);
        return start + (to.toDouble() - start) * moved;
    }
};
}  // namespace

double Spring::progress(double seconds) const {
    // The negated comparison catches NaN too. Without a positive response the spring has already
    // arrived (1); at or before time zero it has not moved (0).
    if (!(response > 0) || seconds <= 0) return response > 0 ? 0.0 : 1.0;
    const double omega = 2 * std::numbers::pi / response;
    const double zeta = std::clamp(dampingFraction, 0.0, 1.0);
    if (zeta >= criticalFraction) return 1 - std::exp(-omega * seconds) * (1 + omega * seconds);
    const double damped = omega * std::sqrt(1 - zeta * zeta);
    const double decay = std::exp(-zeta * omega * seconds);
    return 1 - decay * (std::cos(damped * seconds) + zeta * omega / damped * std::sin(damped * seconds));
}

double Spring::settleSeconds() const {
    if (!(response > 0)) return 0;
    const double omega = 2 * std::numbers::pi / response;
    const double zeta = std::clamp(dampingFraction, 0.0, 1.0);
    if (zeta >= criticalFraction) {
        // e^(-ωt)(1 + ωt) falls below the limit a little after ln(1/limit)/ω; step there.
        double t = std::log(1 / settledWithin) / omega;
        while (std::exp(-omega * t) * (1 + omega * t) > settledWithin) t += 0.01;
        return t;
    }
    // An undamped spring would swing for ever; zero makes moveToTarget set the target directly.
    if (zeta <= 0) return 0;
    // Upper bound for the cosine and sine terms together, so the decay alone decides the time.
    // With damping 0.5 and response 0.5 it is about 1.58, and the result is ln(1577) / 6.28, about
    // 1.17 seconds.
    const double amplitude = 1 + zeta / std::sqrt(1 - zeta * zeta);
    return std::log(amplitude / settledWithin) / (zeta * omega);
}

SpringValue::SpringValue(QObject* parent) : QObject(parent), animation_(std::make_unique<CurveAnimation>()) {
    connect(animation_.get(), &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { setValue(value.toDouble()); });
    connect(animation_.get(), &QAbstractAnimation::stateChanged, this, &SpringValue::runningChanged);
}

SpringValue::~SpringValue() = default;

void SpringValue::setTarget(double target) {
    if (target == target_) return;
    target_ = target;
    emit targetChanged();
    moveToTarget();
}

void SpringValue::setResponse(double seconds) {
    if (seconds == spring_.response) return;
    spring_.response = seconds;
    emit springChanged();
}

void SpringValue::setDampingFraction(double fraction) {
    if (fraction == spring_.dampingFraction) return;
    spring_.dampingFraction = fraction;
    emit springChanged();
}

void SpringValue::setReduceMotion(bool on) {
    if (on == reduceMotion_) return;
    reduceMotion_ = on;
    emit reduceMotionChanged();
}

void SpringValue::setReducedDuration(int milliseconds) {
    if (milliseconds == reducedDuration_) return;
    reducedDuration_ = std::max(0, milliseconds);
    emit reduceMotionChanged();
}

bool SpringValue::running() const {
    return animation_->state() == QAbstractAnimation::Running;
}

void SpringValue::jumpTo(double value) {
    // Stopped first, or the next frame would overwrite the value. The target stays as it was.
    animation_->stop();
    setValue(value);
}

void SpringValue::animateFrom(double value) {
    jumpTo(value);
    // Moves even when the target is unchanged, where setTarget would return early.
    moveToTarget();
}

void SpringValue::setValue(double value) {
    if (value == value_) return;
    value_ = value;
    emit valueChanged();
}

void SpringValue::moveToTarget() {
    animation_->stop();
    // The cast holds because the constructor creates a CurveAnimation.
    auto& animation = static_cast<CurveAnimation&>(*animation_);
    int milliseconds = 0;
    if (reduceMotion_) {
        milliseconds = reducedDuration_;
        animation.curve = [easing = QEasingCurve(QEasingCurve::InOutQuad)](double progress) {
            return easing.valueForProgress(progress);
        };
    } else {
        const double seconds = spring_.settleSeconds();
        milliseconds = static_cast<int>(std::ceil(seconds * 1000));
        // The spring is copied, so changing it does not bend a move under way. Progress runs from
        // 0 to 1 and is scaled back to seconds.
        animation.curve = [spring = spring_, seconds](double progress) {
            return spring.progress(progress * seconds);
        };
    }
    // Nothing to animate: the value lands on the target without starting the animation.
    if (milliseconds <= 0 || value_ == target_) {
        setValue(target_);
        return;
    }
    animation.setStartValue(value_);
    animation.setEndValue(target_);
    animation.setDuration(milliseconds);
    animation.start();
}

}  // namespace lumid::ui::views
