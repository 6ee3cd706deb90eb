/*
 * Decides whether motion is reduced. An environment variable is asked first, and the desktop's
 * GNOME setting, read through a gsettings process, only when that gives no clear answer. Both are
 * consulted while a Motion is constructed; afterwards setReduceMotion changes the value and
 * signals real changes.
 */
#include "lumid/ui/views/Motion.hpp"

#include <QProcess>
#include <QtGlobal>

namespace lumid::ui::views {

bool reduceMotionFrom(const std::optional<QString>& override,
                      const std::function<std::optional<QString>()>& enableAnimations) {
    if (override) {
        const QString value = override->trimmed();
        if (value == u"1") return true;
        if (value == u"0") return false;
    }
    // Reached without an override or with one that is neither 0 nor 1. "false\n" from gsettings
    // trims to false and gives true; no answer leaves motion on.
    const auto animations = enableAnimations();
    return animations && animations->trimmed() == u"false";
}

std::optional<QString> desktopEnableAnimations() {
    QProcess gsettings;
    gsettings.start(QStringLiteral("gsettings"),
                    {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"),
                     QStringLiteral("enable-animations")});
    // Also false when gsettings could not be started.
    if (!gsettings.waitForFinished(1000)) {
        gsettings.kill();
        gsettings.waitForFinished(1000);
        return std::nullopt;
    }
    if (gsettings.exitStatus() != QProcess::NormalExit || gsettings.exitCode() != 0) return std::nullopt;
    return QString::fromUtf8(gsettings.readAllStandardOutput());
}

namespace {
std::optional<QString> overrideFromEnvironment() {
    if (!qEnvironmentVariableIsSet("LUMID_REDUCE_MOTION")) return std::nullopt;
    return qEnvironmentVariable("LUMID_REDUCE_MOTION");
}
}  // namespace

Motion::Motion(QObject* parent)
    : QObject(parent), reduceMotion_(reduceMotionFrom(overrideFromEnvironment(), desktopEnableAnimations)) {}

void Motion::setReduceMotion(bool on) {
    if (on == reduceMotion_) return;
    reduceMotion_ = on;
    emit reduceMotionChanged();
}

}  // namespace lumid::ui::views
