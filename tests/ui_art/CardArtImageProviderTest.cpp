// The QML image provider: request ids carry any community and place through QML's image URLs.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QUrl>

#include "ArtTestSupport.hpp"
#include "lumid/ui/CardArt.hpp"
#include "lumid/ui/CardArtImageProvider.hpp"

namespace lumid::ui {
namespace {

using test::CaseName;

// One request, given once as an optional community and place. An absent text and an empty one are
// different values here, and the round trip must keep them apart.
struct RequestCase {
    std::string name;
    std::optional<std::string> community;
    std::optional<std::string> place;

    // googletest finds this by the type of its argument and prints the case by name in its
    // messages. Without it a failure would show the raw bytes of the struct.
    friend void PrintTo(const RequestCase& testCase, std::ostream* out) { *out << testCase.name; }
};

class RequestId : public testing::TestWithParam<RequestCase> {};

// QML hands the provider the image URL's path as QUrl writes it, without the leading slash.
QString asQmlPassesIt(const QString& id) {
    return QUrl(QStringLiteral("image://cardart/") + id)
        .toString(QUrl::RemoveScheme | QUrl::RemoveAuthority)
        .mid(1);
}

// Compares optionals, so a missing text that comes back as an empty one fails, and so does the
// reverse.
TEST_P(RequestId, CarriesCommunityAndPlaceThroughAnImageUrl) {
    const QString id = CardArtImageProvider::requestId(GetParam().community, GetParam().place);
    const auto [community, place] = CardArtImageProvider::parseRequestId(asQmlPassesIt(id));
    EXPECT_EQ(community, GetParam().community);
    EXPECT_EQ(place, GetParam().place);
}

// "Delimiters" holds characters with a meaning in a URL or in the id itself: an unescaped "&" or
// "=" would split a text, and "?" or "#" would end the path.
INSTANTIATE_TEST_SUITE_P(Texts, RequestId,
                         testing::Values(RequestCase{"Both", "Zemun", "Beograd"},
                                         RequestCase{"Neither", std::nullopt, std::nullopt},
                                         RequestCase{"OnlyPlace", std::nullopt, "Zemun"},
                                         RequestCase{"OnlyCommunity", "Zemun", std::nullopt},
                                         RequestCase{"EmptyTexts", "", ""},
                                         RequestCase{"Cyrillic", "НИШ-ЦРВЕНИ КРСТ", "НИШ"},
                                         RequestCase{"Delimiters", "a&p=b c=d", "50% / (x)?#y+z"}),
                         CaseName{});

// Split at "&", this id has an unknown key, an empty part and a part without "=". None of them may
// disturb the two keys around them.
TEST(RequestIdParse, IgnoresUnknownAndBrokenParts) {
    const auto [community, place] =
        CardArtImageProvider::parseRequestId("x=1&&c=Zemun&junk&p=%D0%91%D0%BE%D1%80");
    EXPECT_EQ(community, "Zemun");
    EXPECT_EQ(place, "Бор");
}

// A QML Image with the provider's URL, built in QML the way the header tells.
TEST(CardArtImageProvider, ServesTheArtToQml) {
    QQmlEngine engine;
    // The engine takes ownership of the provider, so nothing here deletes it.
    engine.addImageProvider(CardArtImageProvider::providerId, new CardArtImageProvider);
    QQmlComponent component{&engine};
    component.setData(R"(
        import QtQuick
        Image {
            property string community: "Београд (Земун) & more"
            property string place: "Zemun"
            source: "image://cardart/c=" + encodeURIComponent(community) + "&p=" + encodeURIComponent(place)
        })",
                      QUrl());
    const std::unique_ptr<QObject> image{component.create()};
    // create() returns null when the QML does not compile, and errorString() then tells why.
    ASSERT_TRUE(image) << component.errorString().toStdString();
    QCoreApplication::processEvents();
    // 1 is Image.Ready.
    EXPECT_EQ(image->property("status").toInt(), 1);
    // The QML sets no sourceSize, so the property reports the size of the loaded picture.
    const QSize size = image->property("sourceSize").toSize();
    EXPECT_EQ(size, CardArt::artFor(std::string{"Београд (Земун) & more"}, std::string{"Zemun"}).size());
    // Two missing pictures would also have equal sizes, so the size must not be empty either.
    EXPECT_FALSE(size.isEmpty());
}

struct ScaleCase {
    std::string name;
    QSize requested;
    QSize delivered;

    friend void PrintTo(const ScaleCase& testCase, std::ostream* out) { *out << testCase.name; }
};

class RequestedSize : public testing::TestWithParam<ScaleCase> {};

// The size is checked twice: on the image itself and in the value written through the pointer.
TEST_P(RequestedSize, KeepsTheAspectRatioAndFillsBothSidesWhenGiven) {
    CardArtImageProvider provider;
    QSize size;
    const QImage image = provider.requestImage(CardArtImageProvider::requestId("Zemun", std::nullopt), &size,
                                               GetParam().requested);
    EXPECT_EQ(image.size(), GetParam().delivered);
    EXPECT_EQ(size, GetParam().delivered);
}

// The full picture is 624 x 394. A width of 312 halves it, so the height is 197. For 312 x 312 the
// larger of the two factors counts: 312 / 394 is about 0.79, which makes the width 494 and lets it
// exceed the request.
INSTANTIATE_TEST_SUITE_P(Sizes, RequestedSize,
                         testing::Values(ScaleCase{"None", QSize(), QSize(624, 394)},
                                         ScaleCase{"Zero", QSize(0, 0), QSize(624, 394)},
                                         ScaleCase{"Width", QSize(312, 0), QSize(312, 197)},
                                         ScaleCase{"Height", QSize(0, 197), QSize(312, 197)},
                                         ScaleCase{"Both", QSize(312, 312), QSize(494, 312)}),
                         CaseName{});

}  // namespace
}  // namespace lumid::ui
