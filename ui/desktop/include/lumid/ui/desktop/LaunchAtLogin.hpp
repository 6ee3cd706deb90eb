#pragma once

#include <QString>

#include <stdexcept>

// Starting Lumid when the user logs in to the desktop: an XDG autostart entry,
// <config home>/autostart/<app id>.desktop, that the session starts at login.
namespace lumid::ui::desktop {

// A change of the login entry that did not happen; the entry is as it was before.
class LaunchAtLoginError final : public std::runtime_error {
public:
    explicit LaunchAtLoginError(const QString& reason);

    // Why, as the system said it (with the path it concerns).
    const QString& reason() const { return reason_; }
    // What the settings show under the toggle: "Nije uspelo: " and the reason.
    QString userText() const;

private:
    QString reason_;
};

class LaunchAtLogin final {
public:
    // `program`: the absolute path of the lumid program the entry starts. The entry lives in the
    // autostart directory of the user this process runs for ($XDG_CONFIG_HOME/autostart when
    // XDG_CONFIG_HOME is absolute, else ~/.config/autostart). Throws LaunchAtLoginError when the
    // user's home is not known.
    explicit LaunchAtLogin(QString program);

    // The entry's file.
    const QString& entryPath() const { return entryPath_; }

    // The entry exists and the session would start it: it is not Hidden=true and not switched off
    // with X-GNOME-Autostart-enabled=false (what GNOME's own settings write).
    bool isEnabled() const;

    // Writes the entry (atomically, replacing one that was switched off) or removes it. Throws
    // LaunchAtLoginError and leaves the entry as it was when that fails.
    void setEnabled(bool enabled);

private:
    QString program_;
    QString entryPath_;
};

}  // namespace lumid::ui::desktop
