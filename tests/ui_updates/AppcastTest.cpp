// The appcast parser: the newest complete release of a Sparkle-style feed, and the feeds it refuses.
#include <gtest/gtest.h>

#include "Appcasts.hpp"
#include "lumid/updates/Appcast.hpp"

using namespace lumid::updates;

namespace {

// Base64 of 64 raw bytes, 88 characters long. The parser hands the signature back decoded, so the
// tests compare it with the 64 bytes and not with this text.
const QString signature = QByteArray(64, 's').toBase64();

// An item that passes every check, on which the other tests build. The fields are filled by
// position, so their order in FeedItem matters; the two empty ones leave out the short version and
// the notes.
FeedItem release(const QString& version) {
    return FeedItem{version,
                    {},
                    {},
                    QStringLiteral("https://example.org/lumid_%1_amd64.deb").arg(version),
                    QStringLiteral("1000"),
                    signature};
}

// The newest item stands in the middle, so taking the first or the last would fail. Comparing as
// text would fail too, since "1.9.3" sorts after "1.10.0"; the parts have to be compared as
// numbers.
TEST(Appcast, GivesTheNewestReleaseWhateverTheOrder) {
    FeedItem newest = release("1.10.0");
    // The short version must name the same release as the version: 1.10 is accepted beside 1.10.0,
    // while the table below refuses 9.9 beside 1.0.
    newest.shortVersion = "1.10";
    newest.notes = "<p>Brže čitanje kartice.</p>";
    const auto found = newestRelease(appcastOf({release("1.2.0"), newest, release("1.9.3")}));
    // An assertion that ends the test, because the lines below dereference the result.
    ASSERT_TRUE(found);
    EXPECT_EQ(found->version, *Version::parse(u"1.10"));
    EXPECT_EQ(found->displayVersion, "1.10");
    EXPECT_EQ(found->notes, "<p>Brže čitanje kartice.</p>");
    // release() built this address from the full version, so it keeps 1.10.0 although the shown
    // version is 1.10.
    EXPECT_EQ(found->packageUrl, QUrl("https://example.org/lumid_1.10.0_amd64.deb"));
    EXPECT_EQ(found->packageBytes, 1000);
    EXPECT_EQ(found->signature, QByteArray(64, 's'));
}

TEST(Appcast, DisplaysTheVersionNumberWithoutAShortVersion) {
    const auto found = newestRelease(appcastOf({release("2.0.1")}));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->displayVersion, "2.0.1");
    EXPECT_TRUE(found->notes.isEmpty());
}

// Here the version is an attribute of the enclosure and the item has no version element of its
// own. With no short version either, 3.1 also becomes the displayed version.
TEST(Appcast, TakesTheVersionFromTheEnclosureAsSparkleAllows) {
    const QByteArray feed =
        "<rss xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"><channel><item>"
        "<enclosure url=\"https://example.org/p.deb\" length=\"5\" sparkle:version=\"3.1\" "
        "sparkle:edSignature=\"" +
        signature.toLatin1() + "\"/></item></channel></rss>";
    const auto found = newestRelease(feed);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->displayVersion, "3.1");
}

// A channel without items is a valid feed and gives an empty result, whereas a feed without a
// channel is refused with an exception.
TEST(Appcast, AnEmptyChannelHasNoRelease) {
    EXPECT_FALSE(newestRelease(appcastOf({})));
}

struct Malformed {
    const char* name;
    QByteArray feed;
    const char* says;  // part of the error's text
};

// The suite passes no name generator, so the cases are numbered and this text identifies a row in
// the output. That is why names here may contain spaces.
void PrintTo(const Malformed& row, std::ostream* out) {
    *out << row.name;
}

// Changes one field of a copy through a member pointer, as in with(release("1.0"),
// &FeedItem::length, "0"). The rest stays valid, so a refusal can only come from that field.
FeedItem with(FeedItem item, QString FeedItem::*field, const QString& value) {
    item.*field = value;
    return item;
}

class MalformedAppcast : public testing::TestWithParam<Malformed> {};

// Looks for the row's text inside the error message, so a feed refused for a different reason
// fails the test. FAIL() is reached only when nothing was thrown.
TEST_P(MalformedAppcast, IsRefusedWithAReason) {
    try {
        newestRelease(GetParam().feed);
        FAIL() << "accepted";
    } catch (const AppcastError& error) {
        EXPECT_NE(std::string(error.what()).find(GetParam().says), std::string::npos) << error.what();
    }
}

// A valid feed for the rows that cut it short. It has to stay below signature, which release()
// reads while this constant is being initialised.
const QByteArray complete = appcastOf({release("1.0")});

// Some rows sit right at a boundary. The length 536870913 is 512 MiB plus one byte, and 63 bytes
// still give well-formed base64, so only the decoded size is wrong. The bad item among good ones
// shows that one faulty item refuses the whole feed, even though the newer 1.2 is complete.
INSTANTIATE_TEST_SUITE_P(
    Table, MalformedAppcast,
    testing::Values(
        Malformed{"empty", "", "nije RSS"}, Malformed{"not XML", "Lumid 2.0 je izašao!", "nije RSS"},
        Malformed{"HTML", "<html><body>502 Bad Gateway</body></html>", "nije RSS"},
        Malformed{"Atom", "<feed xmlns=\"http://www.w3.org/2005/Atom\"><entry/></feed>", "nije RSS"},
        Malformed{"no channel", "<rss><item/></rss>", "nije RSS"},
        Malformed{"cut off", complete.left(complete.size() - 30), "XML nije ispravan"},
        Malformed{"cut inside an item", complete.left(complete.indexOf("<enclosure")), "XML nije ispravan"},
        Malformed{
            "DTD with entities",
            "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY a \"aaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
            "<rss><channel><title>&b;</title></channel></rss>",
            "DTD"},
        Malformed{"version with letters", appcastOf({with(release("1.0"), &FeedItem::version, "2.0-beta")}),
                  "2.0-beta"},
        Malformed{"no version", appcastOf({with(release("1.0"), &FeedItem::version, "")}), "nije broj"},
        Malformed{"shown version with markup",
                  appcastOf({with(release("1.0"), &FeedItem::shortVersion, "9.9 <b>hitno</b>")}),
                  "„9.9 <b>hitno</b>“ nije verzija 1.0"},
        Malformed{"shown version another release",
                  appcastOf({with(release("1.0"), &FeedItem::shortVersion, "9.9")}),
                  "„9.9“ nije verzija 1.0"},
        Malformed{"no package address", appcastOf({with(release("1.0"), &FeedItem::url, "")}),
                  "adresa paketa"},
        Malformed{"package over plain http",
                  appcastOf({with(release("1.0"), &FeedItem::url, "http://example.org/lumid.deb")}),
                  "adresa paketa"},
        Malformed{"package from a file",
                  appcastOf({with(release("1.0"), &FeedItem::url, "file:///tmp/lumid.deb")}),
                  "adresa paketa"},
        Malformed{"length not a number", appcastOf({with(release("1.0"), &FeedItem::length, "big")}),
                  "veličina"},
        Malformed{"length zero", appcastOf({with(release("1.0"), &FeedItem::length, "0")}), "veličina"},
        Malformed{"length over the limit", appcastOf({with(release("1.0"), &FeedItem::length, "536870913")}),
                  "veličina"},
        Malformed{"no signature", appcastOf({with(release("1.0"), &FeedItem::signature, "")}), "potpis"},
        Malformed{"signature not base64", appcastOf({with(release("1.0"), &FeedItem::signature, "!!!!")}),
                  "potpis"},
        Malformed{"signature too short",
                  appcastOf({with(release("1.0"), &FeedItem::signature, QByteArray(63, 's').toBase64())}),
                  "potpis"},
        Malformed{"one bad item among good ones",
                  appcastOf({release("1.0"), with(release("1.1"), &FeedItem::signature, ""), release("1.2")}),
                  "potpis"},
        Malformed{"no enclosure",
                  "<rss xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"><channel><item>"
                  "<sparkle:version>1.0</sparkle:version></item></channel></rss>",
                  "nema paket"}));

struct Address {
    const char* url;
    bool allowed;
};

void PrintTo(const Address& row, std::ostream* out) {
    *out << row.url;
}

class PackageAddress : public testing::TestWithParam<Address> {};

TEST_P(PackageAddress, NeedsTLSExceptOnLoopback) {
    EXPECT_EQ(isAllowedAddress(QUrl(GetParam().url)), GetParam().allowed) << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PackageAddress,
    testing::Values(Address{"https://example.org/a.deb", true}, Address{"http://example.org/a.deb", false},
                    Address{"http://127.0.0.1:8080/a.deb", true}, Address{"http://127.1.2.3/a.deb", true},
                    Address{"http://[::1]/a.deb", true}, Address{"http://localhost/a.deb", true},
                    Address{"http://127.0.0.1.example.org/a.deb", false},
                    Address{"ftp://example.org/a.deb", false}, Address{"file:///tmp/a.deb", false},
                    Address{"https:///a.deb", false}));

}  // namespace
