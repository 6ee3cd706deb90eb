#pragma once

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

#include "lumid/updates/Appcast.hpp"
#include "lumid/updates/UpdateSource.hpp"
#include "lumid/updates/Version.hpp"

namespace lumid::updates {

class BoundedFetch;

// What the updater needs from the system.
struct UpdaterPlatform {
    std::function<QDateTime()> now;
    // Hands a verified package file to the desktop's software installer, which asks the user; false when
    // nothing could take it. Never installs by itself.
    std::function<bool(const QString& packageFile)> openPackage;
};

// The system clock, and xdg-open for the package (the desktop's software installer opens .deb files).
UpdaterPlatform desktopUpdaterPlatform();

// Finds new versions of the app in its appcast and hands their signed packages to the system's
// installer. Background checks run at most once a day and only set the panel's notice; a check the user
// asks for also publishes a result for the update dialogue. Lives for the whole run, on the main thread.
class Updater final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool checksPossible READ checksPossible CONSTANT)
    Q_PROPERTY(QString currentVersion READ currentVersion CONSTANT)
    Q_PROPERTY(QString availableVersion READ availableVersion NOTIFY availableUpdateChanged)
    Q_PROPERTY(QString releaseNotes READ releaseNotes NOTIFY availableUpdateChanged)
    Q_PROPERTY(QUrl downloadUrl READ downloadUrl NOTIFY availableUpdateChanged)
    Q_PROPERTY(QDateTime lastCheck READ lastCheck NOTIFY lastCheckChanged)
    Q_PROPERTY(DialogueState dialogueState READ dialogueState NOTIFY dialogueChanged)
    Q_PROPERTY(QString dialogueText READ dialogueText NOTIFY dialogueChanged)
    // How much of the package has arrived while Downloading, from 0 to 1.
    Q_PROPERTY(double downloadProgress READ downloadProgress NOTIFY downloadProgressChanged)

public:
    // What the update dialogue shows; only user-initiated checks and installs change it.
    enum class DialogueState {
        Idle,         // nothing asked yet
        NoFeed,       // this build has no feed: the system's package manager updates it
        Checking,     // a user-initiated check is running
        UpToDate,     // no newer version
        UpdateFound,  // availableVersion, releaseNotes and downloadUrl describe it
        Downloading,  // the package is being fetched (downloadProgress)
        HandedOver,   // the verified package of the offered release is open in the system's installer
        Failed,       // dialogueText says what went wrong
    };
    Q_ENUM(DialogueState)

    static constexpr qint64 maxFeedBytes = 1024 * 1024;

    // `currentVersion` must be a release number (see Version). Without a source no request is ever made.
    Updater(std::optional<UpdateSource> source, const QString& currentVersion, UpdaterPlatform platform,
            QObject* parent = nullptr);
    ~Updater() override;

    // Checks in the background now if a day has passed since the last check, and looks again every hour.
    void start();

    // A background check if due: never checked, a day or more ago, or later than now (the clock went
    // back). Returns whether one started.
    Q_INVOKABLE bool checkInBackground();
    // A check the user asked for: always runs (replacing one under way) and reports in the dialogue.
    Q_INVOKABLE void checkNow();
    // Downloads the found update, verifies its signature and that it is the offered release of this
    // app's package, and hands it to the system's installer.
    Q_INVOKABLE void installUpdate();
    // Stops a check or a download the user asked for: a stopped check leaves the dialogue Idle, a stopped
    // download goes back to UpdateFound. Background checks go on.
    Q_INVOKABLE void cancel();

    bool checksPossible() const { return source_.has_value(); }
    const QString& currentVersion() const { return currentVersionText_; }
    QString availableVersion() const;
    QString releaseNotes() const;
    QUrl downloadUrl() const;
    QDateTime lastCheck() const;
    DialogueState dialogueState() const { return dialogueState_; }
    const QString& dialogueText() const { return dialogueText_; }
    double downloadProgress() const;

    static const QString noFeedText;

signals:
    void availableUpdateChanged();
    void lastCheckChanged();
    void dialogueChanged();
    void downloadProgressChanged();

private:
    void check(bool userInitiated);
    void checked(bool userInitiated, const QByteArray& feed, const QString& error);
    void downloaded(const AppcastItem& release, const QByteArray& package, const QString& error);
    void handOver(const AppcastItem& release, const QByteArray& package);
    // Why the package file is not `release` of this app and newer than the running one; empty when it is.
    QString wrongRelease(const AppcastItem& release, const QString& packageFile) const;
    void setReceived(qint64 bytes);
    void showUpdateFound();
    void setAvailable(std::optional<AppcastItem> release);
    void showInDialogue(DialogueState state, const QString& text);

    std::optional<UpdateSource> source_;
    Version currentVersion_;
    QString currentVersionText_;
    UpdaterPlatform platform_;
    QNetworkAccessManager network_;
    QTimer schedule_;
    std::unique_ptr<BoundedFetch> fetch_;
    std::optional<AppcastItem> available_;
    DialogueState dialogueState_ = DialogueState::Idle;
    QString dialogueText_;
    qint64 received_ = 0;
};

}  // namespace lumid::updates
