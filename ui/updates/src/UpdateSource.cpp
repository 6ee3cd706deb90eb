/*
 * Decides where updates come from and keeps the time of the last check. The feed address and
 * public key make a source only when both are usable; otherwise Updater gets none and sends no
 * request.
 */
#include "lumid/updates/UpdateSource.hpp"

#include <QLoggingCategory>

#include "lumid/monitor/UserSettings.hpp"
#include "lumid/updates/Appcast.hpp"

namespace lumid::updates {

namespace {

Q_LOGGING_CATEGORY(updateLog, "lumid.updates")

constexpr auto lastCheckKey = "lastUpdateCheck";
constexpr qsizetype ed25519KeyBytes = 32;

// A variable that is set but empty still wins, so an empty LUMID_UPDATE_FEED turns the checks off
// in a build that has a feed.
QString settingOrEnvironment(const char* name, const char* built) {
    return qEnvironmentVariableIsSet(name) ? qEnvironmentVariable(name) : QString::fromUtf8(built);
}

}  // namespace

std::optional<UpdateSource> updateSourceFrom(const QString& feed, const QString& publicKeyBase64) {
    // Having no feed is an ordinary configuration, so unlike the cases below it is not logged.
    if (feed.trimmed().isEmpty()) return std::nullopt;
    const QUrl url(feed.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || !isAllowedAddress(url)) {
        qCWarning(updateLog) << "update feed is not an https address, no update checks:" << feed;
        return std::nullopt;
    }
    const auto key = QByteArray::fromBase64Encoding(publicKeyBase64.trimmed().toLatin1(),
                                                    QByteArray::AbortOnBase64DecodingErrors);
    if (!key || key.decoded.size() != ed25519KeyBytes) {
        qCWarning(updateLog) << "update key is not a base64 Ed25519 public key, no update checks";
        return std::nullopt;
    }
    return UpdateSource{url, key.decoded};
}

std::optional<UpdateSource> configuredUpdateSource() {
    return updateSourceFrom(settingOrEnvironment("LUMID_UPDATE_FEED", LUMID_UPDATE_FEED),
                            settingOrEnvironment("LUMID_UPDATE_PUBLIC_KEY", LUMID_UPDATE_PUBLIC_KEY));
}

QString appVersion() {
    return QStringLiteral(LUMID_APP_VERSION);
}

std::optional<QDateTime> lastUpdateCheck() {
    // A missing or unreadable value gives an invalid date, which is reported as never checked and
    // so makes a check due.
    const QDateTime when = monitor::userSettings().value(lastCheckKey).toDateTime();
    if (!when.isValid()) return std::nullopt;
    return when;
}

void setLastUpdateCheck(const QDateTime& when) {
    monitor::userSettings().setValue(lastCheckKey, when.toUTC());
}

}  // namespace lumid::updates
