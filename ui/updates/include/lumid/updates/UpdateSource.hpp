#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUrl>

#include <optional>

namespace lumid::updates {

// Where updates come from and the key their packages must be signed with.
struct UpdateSource {
    QUrl feed;
    QByteArray publicKey;  // raw Ed25519 key, 32 bytes
};

// A feed address and a base64 key as configured; absent when the feed is empty. A feed that is not an
// https address (http only on loopback) or a key that is not 32 base64-encoded bytes also gives no
// source, with a warning: updates that cannot be verified are not offered at all.
std::optional<UpdateSource> updateSourceFrom(const QString& feed, const QString& publicKeyBase64);

// The build settings LUMID_UPDATE_FEED and LUMID_UPDATE_PUBLIC_KEY, each overridden by the environment
// variable of the same name when that is set.
std::optional<UpdateSource> configuredUpdateSource();

// The version this build of Lumid carries.
QString appVersion();

// When updates were last looked for, kept in the user's settings ("lastUpdateCheck", UTC).
std::optional<QDateTime> lastUpdateCheck();
void setLastUpdateCheck(const QDateTime& when);

}  // namespace lumid::updates
