/*
 * Builds the XML of an update feed in memory, with one item for each FeedItem in the order given.
 * The text is put together as a QString and turned into UTF-8 once at the end, which matches the
 * encoding its XML declaration names. An empty vector gives a channel without items.
 */
#include "Appcasts.hpp"

QByteArray appcastOf(const std::vector<FeedItem>& items) {
    QString feed = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">\n"
        "<channel><title>Lumid</title><link>https://example.org/lumid</link>\n");
    for (const FeedItem& item : items) {
        feed +=
            QStringLiteral("<item><title>Lumid %1</title><pubDate>Mon, 14 Dec 2026 10:00:00 +0000</pubDate>")
                .arg(item.version.toHtmlEscaped());
        feed += QStringLiteral("<sparkle:version>%1</sparkle:version>").arg(item.version.toHtmlEscaped());
        if (!item.shortVersion.isEmpty()) {
            feed += QStringLiteral("<sparkle:shortVersionString>%1</sparkle:shortVersionString>")
                        .arg(item.shortVersion.toHtmlEscaped());
        }
        // CDATA carries characters such as < and & as they are, so the notes need no escaping,
        // unlike the versions above.
        if (!item.notes.isEmpty())
            feed += QStringLiteral("<description><![CDATA[%1]]></description>").arg(item.notes);
        // The three values go into one arg() call, which replaces the markers in a single pass: a
        // "%20" within the URL is not taken for a marker.
        feed += QStringLiteral(
                    "<enclosure url=\"%1\" length=\"%2\" type=\"application/vnd.debian.binary-package\" "
                    "sparkle:edSignature=\"%3\"/></item>\n")
                    .arg(item.url.toHtmlEscaped(), item.length, item.signature);
    }
    feed += QStringLiteral("</channel></rss>\n");
    return feed.toUtf8();
}
