#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>
#include <stdexcept>

#include "lumid/updates/Version.hpp"

namespace lumid::updates {

// The largest package an appcast may offer; a bigger one is not an update of this app.
inline constexpr qint64 maxPackageBytes = 512LL * 1024 * 1024;

// One release the feed offers.
struct AppcastItem {
    Version version;         // sparkle:version, the number releases are compared by
    QString displayVersion;  // sparkle:shortVersionString, else sparkle:version
    QString notes;           // the item's description as given (may be HTML), empty when it has none
    QUrl packageUrl;         // enclosure url: https, or http only on this machine's loopback
    qint64 packageBytes;     // enclosure length
    QByteArray signature;    // enclosure sparkle:edSignature, the 64 bytes of the Ed25519 signature
};

// A feed that is not an appcast of the accepted form; what() is a short Serbian description.
class AppcastError final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The newest release of a Sparkle-style RSS appcast; absent when the channel lists none. Every item must
// be complete; a feed with a DTD, a malformed item or anything but <rss><channel> at the top is refused.
std::optional<AppcastItem> newestRelease(const QByteArray& feed);

// Whether an address may be fetched without TLS: only this machine's loopback.
bool isAllowedAddress(const QUrl& url);

}  // namespace lumid::updates
