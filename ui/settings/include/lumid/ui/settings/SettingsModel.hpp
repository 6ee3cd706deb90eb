#pragma once

#include <QtQml/qqmlregistration.h>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <filesystem>
#include <functional>
#include <optional>

#include "lumid/ui/desktop/LaunchAtLogin.hpp"

namespace lumid::ui::settings {

// Who made Lumid and whose work it builds on (build settings). The credited projects are optional:
// without them the settings and the help page leave their line out.
struct Credits {
    QString author;
    QString authorLink;
    QString firstProject;
    QString firstProjectLink;
    QString secondProject;
    QString secondProjectLink;
    QString projectsAuthor;

    // The values this build was configured with.
    static Credits fromBuild();
};

// What the settings window and the help page show and change: starting at login, the module's path
// and the command that registers it, the credits, and the clipboard. Main thread only.
class SettingsModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the app")
    // Writing it writes or removes the autostart entry; then it is read back from the entry, so a
    // change that failed flips it back.
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin WRITE setLaunchAtLogin NOTIFY launchAtLoginChanged)
    // "Nije uspelo: " and the reason after a failed change; empty after a successful one.
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)
    // Empty when no module was found.
    Q_PROPERTY(QString modulePath READ modulePath CONSTANT)
    Q_PROPERTY(QString repairCommand READ repairCommand CONSTANT)
    // The credits' lines as styled text with links; the projects' line is empty without projects.
    Q_PROPERTY(QString creditsAuthorLine READ creditsAuthorLine CONSTANT)
    Q_PROPERTY(QString creditsProjectsLine READ creditsProjectsLine CONSTANT)
    Q_PROPERTY(QString thanksText READ thanksText CONSTANT)
    // The time "provereno ..." is measured to: read on refresh() and tick(), so the words age while the
    // window stays open.
    Q_PROPERTY(QDateTime now READ now NOTIFY nowChanged)

public:
    using Clock = std::function<QDateTime()>;

    // `modulePath`: the PKCS#11 module other programs should load, as monitor::pkcs11ModulePath finds it.
    // `clock`: the system's, unless a test sets the time.
    SettingsModel(desktop::LaunchAtLogin launchAtLogin, std::optional<std::filesystem::path> modulePath,
                  Credits credits = Credits::fromBuild(), Clock clock = {}, QObject* parent = nullptr);

    bool launchAtLogin() const { return launchAtLogin_; }
    void setLaunchAtLogin(bool enabled);
    const QString& errorText() const { return errorText_; }
    const QString& modulePath() const { return modulePath_; }
    static QString repairCommand();
    QString creditsAuthorLine() const;
    QString creditsProjectsLine() const;
    QString thanksText() const;

    // Reads the entry again (someone may have changed it while the window was hidden), and the clock.
    Q_INVOKABLE void refresh();
    // Reads the clock again.
    Q_INVOKABLE void tick();
    const QDateTime& now() const { return now_; }
    // "Lumid " and the version ("?" when unknown), then " · provereno " and how long before `now`
    // `lastCheck` was, in words ("pre 5 minuta", "juče") when there was a check.
    Q_INVOKABLE static QString updateStatus(const QString& version, const QDateTime& lastCheck,
                                            const QDateTime& now);
    // Replaces the clipboard's content with `text`.
    Q_INVOKABLE static void copy(const QString& text);

signals:
    void launchAtLoginChanged();
    void errorTextChanged();
    void nowChanged();

private:
    void setError(QString text);
    // "<a href="…">name</a>", both escaped.
    static QString link(const QString& name, const QString& address);
    QString projectLinks() const;
    bool hasProjects() const;

    desktop::LaunchAtLogin entry_;
    const QString modulePath_;
    const Credits credits_;
    const Clock clock_;
    bool launchAtLogin_ = false;
    QString errorText_;
    QDateTime now_;
};

}  // namespace lumid::ui::settings
