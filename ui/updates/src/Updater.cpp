/*
 * Takes a release from the feed to a package open in the system's installer. check fetches the
 * feed and checked keeps a newer release in available_; installUpdate fetches its package,
 * downloaded tests size and signature, and handOver saves, identifies and opens the file. The feed
 * and the package share the single fetch_, so resetting it drops whatever is running, and its
 * callback never comes. Background checks run regularly only after start.
 */
#include "lumid/updates/Updater.hpp"

#include <QDir>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryFile>

#include <chrono>
#include <stdexcept>
#include <utility>

#include "BoundedFetch.hpp"
#include "lumid/updates/PackageIdentity.hpp"
#include "lumid/updates/PackageSignature.hpp"

namespace lumid::updates {

namespace {

Q_LOGGING_CATEGORY(updaterLog, "lumid.updates")

constexpr qint64 secondsBetweenChecks = 24 * 60 * 60;
// The timer only asks whether a check is due. With a last check at 10:30 and ticks on the hour,
// the next one runs at 11:00 the following day.
constexpr auto reconsiderEvery = std::chrono::hours(1);

// Called from the constructor's initialiser list, so an Updater whose version cannot be compared
// never comes into being.
Version releaseNumber(const QString& text) {
    const std::optional<Version> version = Version::parse(text);
    if (!version)
        throw std::invalid_argument("the app's version is not a release number: " + text.toStdString());
    return *version;
}

const QString checkFailed = QStringLiteral("Provera ažuriranja nije uspela: %1.");
const QString downloadFailed = QStringLiteral("Preuzimanje ažuriranja nije uspelo: %1.");

}  // namespace

const QString Updater::noFeedText = QStringLiteral("Lumid se ažurira preko sistemskog menadžera paketa.");

UpdaterPlatform desktopUpdaterPlatform() {
    return UpdaterPlatform{
        [] { return QDateTime::currentDateTimeUtc(); },
        // The desktop's software installer (GNOME Software, Discover, ...) shows the package and asks.
        [](const QString& packageFile) {
            // Detached, so the opener does not depend on this app staying open; the result says
            // whether xdg-open started.
            return QProcess::startDetached(QStringLiteral("xdg-open"), {packageFile});
        },
    };
}

Updater::Updater(std::optional<UpdateSource> source, const QString& currentVersion, UpdaterPlatform platform,
                 QObject* parent)
    : QObject(parent),
      source_(std::move(source)),
      currentVersion_(releaseNumber(currentVersion)),
      currentVersionText_(currentVersion),
      platform_(std::move(platform)) {
    // An empty std::function would otherwise throw only when called, in the middle of a check or
    // after a whole download.
    if (!platform_.now || !platform_.openPackage) {
        throw std::invalid_argument("the updater needs a clock and a package opener");
    }
    schedule_.setInterval(reconsiderEvery);
    connect(&schedule_, &QTimer::timeout, this, &Updater::checkInBackground);
}

// Defined here because unique_ptr needs the complete BoundedFetch, which the header only declares.
// fetch_ is declared after network_ and so is destroyed before it.
Updater::~Updater() = default;

void Updater::start() {
    checkInBackground();
    if (source_) schedule_.start();
}

bool Updater::checkInBackground() {
    // A running check or download keeps fetch_; starting another here would destroy it. The next
    // tick asks again.
    if (!source_ || fetch_) return false;
    const QDateTime now = platform_.now();
    const std::optional<QDateTime> last = lastUpdateCheck();
    // A last check later than now fails the second test and so counts as due, instead of blocking
    // checks until the clock catches up. After 23 h 59 min, 86340 of 86400 seconds, nothing runs
    // yet.
    if (last && *last <= now && last->secsTo(now) < secondsBetweenChecks) return false;
    check(false);
    return true;
}

void Updater::checkNow() {
    if (!source_) {
        showInDialogue(DialogueState::NoFeed, noFeedText);
        return;
    }
    // Drops a background check or a download too, whose callback then never reports into the new
    // check.
    fetch_.reset();
    check(true);
}

void Updater::check(bool userInitiated) {
    // Remembered when the check starts, so a failing feed is not asked again within the day.
    setLastUpdateCheck(platform_.now());
    emit lastCheckChanged();
    if (userInitiated) showInDialogue(DialogueState::Checking, tr("Tražim novu verziju Lumida…"));
    // userInitiated travels with the callback, so an answer is reported the way its own check was
    // asked for. Capturing `this` holds because fetch_ dies with the Updater.
    fetch_ = std::make_unique<BoundedFetch>(network_, source_->feed, maxFeedBytes,
                                            [this, userInitiated](const BoundedFetch::Result& result) {
                                                checked(userInitiated, result.body, result.error);
                                            });
}

void Updater::checked(bool userInitiated, const QByteArray& feed, const QString& error) {
    // Frees the slot, or background checks would be refused from now on. `feed` and `error`
    // survive this: BoundedFetch::finish keeps the result and the callback in its own locals.
    fetch_.reset();
    QString failure = error;
    if (failure.isEmpty()) {
        try {
            std::optional<AppcastItem> newest = newestRelease(feed);
            // An equal version goes too: running 1.2.0 with 1.2 in the feed is up to date. The
            // code after this relies on available_ being newer than the running version.
            if (newest && newest->version <= currentVersion_) newest.reset();
            // Reached only if the feed was read without an exception, so a malformed one leaves
            // available_ alone. An empty value withdraws an earlier find.
            setAvailable(std::move(newest));
        } catch (const AppcastError& malformed) {
            failure = QStringLiteral("spisak verzija nije ispravan (%1)")
                          .arg(QString::fromStdString(malformed.what()));
        }
    }
    if (!failure.isEmpty()) {
        // A background failure stays quiet: the notice keeps what the last good check found.
        qCWarning(updaterLog) << "update check failed:" << failure;
        if (userInitiated) showInDialogue(DialogueState::Failed, checkFailed.arg(failure));
        return;
    }
    if (!userInitiated) return;
    if (available_) {
        showUpdateFound();
    } else {
        showInDialogue(DialogueState::UpToDate,
                       QStringLiteral("Lumid %1 je najnovija verzija.").arg(currentVersionText_));
    }
}

// available_ must hold a release.
void Updater::showUpdateFound() {
    showInDialogue(DialogueState::UpdateFound, QStringLiteral("Dostupan je Lumid %1 (sada imaš %2).")
                                                   .arg(available_->displayVersion, currentVersionText_));
}

void Updater::installUpdate() {
    if (!available_) return;
    fetch_.reset();
    // Zeroed before Downloading is shown, so the progress of an earlier attempt does not appear.
    setReceived(0);
    showInDialogue(DialogueState::Downloading, tr("Preuzimam Lumid %1…").arg(available_->displayVersion));
    // The stated size is the limit, so one byte more cuts the download off. The callback holds its
    // own copy of the release, so the package is checked against the signature and version this
    // download began with.
    fetch_ = std::make_unique<BoundedFetch>(
        network_, available_->packageUrl, available_->packageBytes,
        [this, release = *available_](const BoundedFetch::Result& result) {
            downloaded(release, result.body, result.error);
        },
        [this](qint64 received) { setReceived(received); });
}

void Updater::cancel() {
    // The dialogue state tells whose fetch is running: a background check never sets Checking, so
    // it is left alone here.
    if (dialogueState_ == DialogueState::Checking) {
        fetch_.reset();
        showInDialogue(DialogueState::Idle, {});
    } else if (dialogueState_ == DialogueState::Downloading) {
        fetch_.reset();
        setReceived(0);
        // The download only ever starts for a found update, and nothing clears it meanwhile.
        showUpdateFound();
    }
}

void Updater::downloaded(const AppcastItem& release, const QByteArray& package, const QString& error) {
    fetch_.reset();
    if (!error.isEmpty()) {
        // A short package would fail the signature as well; the size is tested before it so that
        // the user reads the real reason.
        showInDialogue(DialogueState::Failed, downloadFailed.arg(error));
    } else if (package.size() != release.packageBytes) {
        showInDialogue(DialogueState::Failed, downloadFailed.arg(QStringLiteral("paket nije potpun")));
    } else if (!ed25519Verifies(source_->publicKey, package, release.signature)) {
        qCWarning(updaterLog) << "update package refused: bad signature, from" << release.packageUrl;
        showInDialogue(DialogueState::Failed,
                       QStringLiteral("Preuzeti paket nema ispravan potpis i nije instaliran."));
    } else {
        handOver(release, package);
    }
}

// Needs the package on disk under a name, because dpkg-deb reads it from there.
QString Updater::wrongRelease(const AppcastItem& release, const QString& packageFile) const {
    // The signature says only that the project made these bytes: an older release is signed as well,
    // so the package itself must say it is the release the feed offers.
    PackageIdentity identity;
    try {
        identity = readPackageIdentity(packageFile);
    } catch (const PackageIdentityError& unreadable) {
        return QString::fromStdString(unreadable.what());
    }
    if (identity.name != packageName()) {
        return tr("paket „%1“ nije paket %2").arg(identity.name, packageName());
    }
    // The offered release is newer than the running one (checked when it was found), so this one is too.
    const std::optional<Version> version = releaseOfPackageVersion(identity.version);
    // For an offered 1.3.0, a package version "1.3.0-1" passes. "1.2.0-1" is refused, and so is
    // "1:1.3.0", whose epoch leaves no release number.
    if (!version || *version != release.version) {
        return tr("paket je verzija %1, a ponuđena je %2").arg(identity.version, release.displayVersion);
    }
    return {};
}

void Updater::handOver(const AppcastItem& release, const QByteArray& package) {
    // Only verified bytes reach the disk. The file stays after this run: the installer opens it later.
    QTemporaryFile file(QDir::temp().filePath(QStringLiteral("lumid-update-XXXXXX.deb")));
    // flush brings out write errors still hidden in the buffer, such as a full disk, before the
    // file is used.
    if (!file.open() || file.write(package) != package.size() || !file.flush()) {
        showInDialogue(DialogueState::Failed,
                       downloadFailed.arg(QStringLiteral("paket nije sačuvan (%1)").arg(file.errorString())));
        return;
    }
    // Closing keeps the file and its name; QTemporaryFile deletes it only when destroyed.
    file.close();
    if (const QString wrong = wrongRelease(release, file.fileName()); !wrong.isEmpty()) {
        qCWarning(updaterLog) << "update package refused:" << wrong << "from" << release.packageUrl;
        showInDialogue(DialogueState::Failed,
                       tr("Preuzeti paket nije ponuđeno izdanje i nije instaliran: %1.").arg(wrong));
        return;
    }
    if (!platform_.openPackage(file.fileName())) {
        showInDialogue(
            DialogueState::Failed,
            QStringLiteral("Instaler sistema nije mogao da otvori paket %1.").arg(file.fileName()));
        return;
    }
    // Up to here each return deletes the file with the local object. Once the opener has taken it,
    // it must outlive this method.
    file.setAutoRemove(false);
    showInDialogue(
        DialogueState::HandedOver,
        QStringLiteral("Paket je proveren i otvoren u instaleru sistema; tamo potvrdi instalaciju."));
}

QString Updater::availableVersion() const {
    return available_ ? available_->displayVersion : QString();
}

QString Updater::releaseNotes() const {
    return available_ ? available_->notes : QString();
}

QUrl Updater::downloadUrl() const {
    return available_ ? available_->packageUrl : QUrl();
}

double Updater::downloadProgress() const {
    // Also keeps the division below from a zero divisor. During a download received_ cannot pass
    // packageBytes, the fetch's limit, so the result stays within 0 and 1: 5 MB of 20 give 0.25.
    if (!available_ || available_->packageBytes <= 0) return 0;
    return static_cast<double>(received_) / static_cast<double>(available_->packageBytes);
}

void Updater::setReceived(qint64 bytes) {
    if (bytes == received_) return;
    received_ = bytes;
    emit downloadProgressChanged();
}

QDateTime Updater::lastCheck() const {
    return lastUpdateCheck().value_or(QDateTime());
}

void Updater::setAvailable(std::optional<AppcastItem> release) {
    // Compared before the move below, which overwrites the old release. Finding the same release
    // again raises no signal; a changed signature alone is stored silently, since no property
    // exposes it.
    const bool same =
        release.has_value() == available_.has_value() &&
        (!release || (release->version == available_->version &&
                      release->packageUrl == available_->packageUrl && release->notes == available_->notes));
    available_ = std::move(release);
    if (!same) emit availableUpdateChanged();
}

void Updater::showInDialogue(DialogueState state, const QString& text) {
    // Both fields are set before their shared signal, so whoever it wakes reads a state and a text
    // that belong together.
    dialogueState_ = state;
    dialogueText_ = text;
    emit dialogueChanged();
}

}  // namespace lumid::updates
