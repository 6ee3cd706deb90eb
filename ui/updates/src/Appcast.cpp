/*
 * Turns the bytes of an RSS feed into the one release with the highest version, or throws
 * AppcastError with a Serbian reason. newestRelease walks the document once, readItem gathers the
 * raw texts of an item, and checked turns them into typed fields. One bad item refuses the whole
 * feed, even when a good, newer item stands beside it. The address rule used for packages is
 * shared with the feed's own address.
 */
#include "lumid/updates/Appcast.hpp"

#include <QHostAddress>
#include <QXmlStreamReader>

namespace lumid::updates {

namespace {

constexpr QLatin1StringView sparkleNamespace("http://www.andymatuschak.org/xml-namespaces/sparkle");
constexpr qsizetype ed25519SignatureBytes = 64;

// Never returns, so the code after a failed test can rely on the tested condition. The message
// ends up inside the failure text that Updater shows or logs.
[[noreturn]] void refuse(const QString& what) {
    throw AppcastError(what.toStdString());
}

// The fields of one <item> as read, checked only when the item ends.
struct RawItem {
    // A missing element or attribute leaves its text empty. checked then refuses the item, except
    // for shortVersion and notes, which may be absent.
    QString version;
    QString shortVersion;
    QString notes;
    bool hasEnclosure = false;
    QString url;
    QString length;
    QString signature;
};

// Compares the namespace URI, so the prefix a feed binds to it does not matter.
bool isSparkle(const QXmlStreamReader& xml, QStringView name) {
    return xml.namespaceUri() == sparkleNamespace && xml.name() == name;
}

// An RSS element, in no namespace.
bool isPlain(const QXmlStreamReader& xml, QStringView name) {
    return xml.namespaceUri().isEmpty() && xml.name() == name;
}

// The reader must stand on the start tag, since the attributes belong to that token. A second
// enclosure replaces the address, length and signature of the first.
void readEnclosure(const QXmlStreamReader& xml, RawItem& item) {
    const QXmlStreamAttributes attributes = xml.attributes();
    item.hasEnclosure = true;
    item.url = attributes.value(QLatin1StringView("url")).toString();
    item.length = attributes.value(QLatin1StringView("length")).toString();
    item.signature = attributes.value(sparkleNamespace, QLatin1StringView("edSignature")).toString();
    // Sparkle also allows the version on the enclosure.
    if (item.version.isEmpty())
        item.version = attributes.value(sparkleNamespace, QLatin1StringView("version")).toString();
}

AppcastItem checked(const RawItem& raw) {
    const std::optional<Version> version = Version::parse(raw.version.trimmed());
    if (!version) refuse(QStringLiteral("verzija „%1“ nije broj oblika 1.2.3").arg(raw.version.trimmed()));
    if (!raw.hasEnclosure) refuse(QStringLiteral("verzija %1 nema paket").arg(raw.version.trimmed()));
    const QUrl url(raw.url.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || !isAllowedAddress(url)) {
        refuse(QStringLiteral("adresa paketa „%1“ nije https adresa").arg(raw.url));
    }
    bool numeric = false;
    // Empty text and numbers beyond 64 bits clear `numeric`. The length matters later: it is the
    // download's byte limit and the exact size the package must have.
    const qint64 length = raw.length.trimmed().toLongLong(&numeric);
    if (!numeric || length <= 0 || length > maxPackageBytes) {
        refuse(QStringLiteral("veličina paketa „%1“ nije ispravna").arg(raw.length));
    }
    // Decoding stops at a stray character, so a damaged signature is refused instead of shortened.
    // The 64 bytes take 88 characters of base64.
    const auto signature = QByteArray::fromBase64Encoding(raw.signature.trimmed().toLatin1(),
                                                          QByteArray::AbortOnBase64DecodingErrors);
    if (!signature || signature.decoded.size() != ed25519SignatureBytes) {
        refuse(QStringLiteral("paket verzije %1 nema ispravan Ed25519 potpis").arg(raw.version.trimmed()));
    }
    // The version shown must be the release compared and checked against the package, not a free text.
    const QString shortVersion = raw.shortVersion.trimmed();
    // "1.2" beside 1.2.0 passes, because trailing zeros do not count; "1.3" is refused, and so is
    // "1.2 beta", which parses to nothing.
    if (!shortVersion.isEmpty() && Version::parse(shortVersion) != version) {
        refuse(QStringLiteral("prikazana verzija „%1“ nije verzija %2")
                   .arg(shortVersion, raw.version.trimmed()));
    }
    return AppcastItem{*version,
                       shortVersion.isEmpty() ? raw.version.trimmed() : shortVersion,
                       raw.notes.trimmed(),
                       url,
                       length,
                       signature.decoded};
}

// Reads one <item> up to its end tag.
AppcastItem readItem(QXmlStreamReader& xml) {
    RawItem raw;
    // False at the item's own end tag or at an error. Each branch must therefore consume its child
    // up to the child's end tag, or that tag would end the loop early.
    while (xml.readNextStartElement()) {
        if (isSparkle(xml, u"version")) {
            raw.version = xml.readElementText();
        } else if (isSparkle(xml, u"shortVersionString")) {
            raw.shortVersion = xml.readElementText();
        } else if (isPlain(xml, u"description")) {
            raw.notes = xml.readElementText();
        } else if (isPlain(xml, u"enclosure")) {
            readEnclosure(xml, raw);
            xml.skipCurrentElement();
        } else {
            xml.skipCurrentElement();
        }
    }
    // Broken XML ends the loop just as the end tag does, so this comes before the fields are
    // judged.
    if (xml.hasError()) refuse(QStringLiteral("XML nije ispravan: %1").arg(xml.errorString()));
    return checked(raw);
}

}  // namespace

bool isAllowedAddress(const QUrl& url) {
    if (url.scheme() == u"https") return !url.host().isEmpty();
    return url.scheme() == u"http" && (url.host() == u"localhost" || QHostAddress(url.host()).isLoopback());
}

std::optional<AppcastItem> newestRelease(const QByteArray& feed) {
    QXmlStreamReader xml(feed);
    const auto notRss = [] { refuse(QStringLiteral("nije RSS feed (<rss><channel>)")); };
    // The prolog up to the first element: entities of a DTD could blow a small feed up, and an appcast
    // needs none.
    while (!xml.atEnd() && xml.readNext() != QXmlStreamReader::StartElement) {
        if (xml.tokenType() == QXmlStreamReader::DTD)
            refuse(QStringLiteral("XML sa DTD deklaracijom nije dozvoljen"));
    }
    if (!xml.isStartElement() || !isPlain(xml, u"rss")) notRss();
    if (!xml.readNextStartElement() || !isPlain(xml, u"channel")) notRss();
    std::optional<AppcastItem> newest;
    while (xml.readNextStartElement()) {
        if (!isPlain(xml, u"item")) {
            xml.skipCurrentElement();
            continue;
        }
        AppcastItem item = readItem(xml);
        // Strictly greater, so the first of two equal versions stays. The order in the feed is
        // otherwise irrelevant: 1.10.0 beats 1.9.0 wherever it stands.
        if (!newest || item.version > newest->version) newest = std::move(item);
    }
    // The rest of the document must be well-formed too.
    while (!xml.atEnd()) xml.readNext();
    // Also catches an error that ended the item loop, which looks like the end of the channel
    // there. Without it a feed cut off halfway would pass with the items read so far.
    if (xml.hasError()) refuse(QStringLiteral("XML nije ispravan: %1").arg(xml.errorString()));
    return newest;
}

}  // namespace lumid::updates
