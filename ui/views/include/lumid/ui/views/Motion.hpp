#pragma once

#include <functional>
#include <optional>

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

namespace lumid::ui::views {

// Whether the desktop asks for less motion. `override` is LUMID_REDUCE_MOTION ("1" or "0"; anything
// else is ignored); `enableAnimations` is the desktop's animations switch as gsettings prints it
// ("true"/"false"), asked only when there is no override. No answer means motion stays on.
bool reduceMotionFrom(const std::optional<QString>& override,
                      const std::function<std::optional<QString>()>& enableAnimations);

// GNOME's org.gnome.desktop.interface enable-animations through gsettings, or none when gsettings
// is missing, fails or does not answer within a second.
std::optional<QString> desktopEnableAnimations();

// The setting for QML as `Motion.reduceMotion`, read once when first used. Writable, so a view can
// be shown with either setting.
class Motion final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged)

public:
    explicit Motion(QObject* parent = nullptr);

    bool reduceMotion() const { return reduceMotion_; }
    void setReduceMotion(bool on);

signals:
    void reduceMotionChanged();

private:
    bool reduceMotion_;
};

}  // namespace lumid::ui::views
