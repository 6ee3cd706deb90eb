// The generated pictures as they sit on the card's front: behind the holder's name, under a
// gradient from clear to navy. Every one keeps the name legible; a few are drawn onto a contact
// sheet in the build tree to be looked at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "lumid/ui/CardArt.hpp"

namespace lumid::ui::CardArt {
namespace {

// The card, twice its 312 x 197 points.
constexpr int cardWidth = 624;
constexpr int cardHeight = 394;
const QColor navyInk{34, 56, 77};
const QColor paperMist{242, 244, 246};
// Where the name and the number sit: below the portrait, inset 18 points, the lower third.
const QRect textArea{36, 250, 460, 108};

QImage cardFront(const QImage& art, const QString& name) {
    QImage card{cardWidth, cardHeight, QImage::Format_ARGB32_Premultiplied};
    card.fill(Qt::transparent);
    QPainter painter{&card};
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF{0, 0, cardWidth, cardHeight}, 28, 28);
    painter.setClipPath(shape);
    painter.drawImage(QRect{0, 0, cardWidth, cardHeight}, art);
    QLinearGradient shade{0, cardHeight / 2.0, 0, cardHeight};
    shade.setColorAt(0, Qt::transparent);
    shade.setColorAt(1, QColor(navyInk.red(), navyInk.green(), navyInk.blue(), 204));
    painter.fillRect(card.rect(), shade);
    if (!name.isEmpty()) {
        QFont serif{QStringLiteral("Liberation Serif")};
        serif.setPixelSize(38);
        serif.setWeight(QFont::DemiBold);
        painter.setFont(serif);
        painter.setPen(paperMist);
        painter.drawText(QPointF{36, 320}, name);
    }
    return card;
}

double luminance(QRgb pixel) {
    const auto linear = [](int component) {
        const double c = component / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(qRed(pixel)) + 0.7152 * linear(qGreen(pixel)) + 0.0722 * linear(qBlue(pixel));
}

// WCAG's contrast of paperMist text on the brightest tenth of the text area's background.
double textContrast(const QImage& card) {
    std::vector<double> values;
    for (int y = textArea.top(); y <= textArea.bottom(); ++y) {
        for (int x = textArea.left(); x <= textArea.right(); ++x)
            values.push_back(luminance(card.pixel(x, y)));
    }
    const auto brightest = values.begin() + static_cast<std::ptrdiff_t>(values.size() * 9 / 10);
    std::nth_element(values.begin(), brightest, values.end());
    return (luminance(paperMist.rgb()) + 0.05) / (*brightest + 0.05);
}

TEST(CardArtOnTheCard, EveryPictureKeepsTheNameLegible) {
    Library library{LUMID_BUILT_ART_DIR};
    std::vector<std::string> ids{"default"};
    for (const auto& [name, named] : library.index()) {
        for (const std::string& id : named) {
            if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
        }
    }
    for (const std::string& id : ids) {
        const QImage art =
            id == "default" ? library.artFor(std::nullopt, std::nullopt) : library.artFor(id, std::nullopt);
        ASSERT_FALSE(art.isNull()) << id;
        EXPECT_GE(textContrast(cardFront(art, {})), 4.5) << id;
    }
}

TEST(CardArtOnTheCard, ContactSheet) {
    struct Sample {
        std::optional<std::string> community;
        QString holder;
    };
    const std::vector<Sample> samples{{"Zemun", "Jovana Petrović"},
                                      {"Novi Sad", "Marko Nikolić"},
                                      {"Ljig", "Ana Đorđević"},
                                      {"Golubac", "Stefan Jovanović"},
                                      {"Čačak", "Milica Stojanović"},
                                      {"Kosovska Mitrovica", "Nikola Ilić"},
                                      {"Niš-Medijana", "Teodora Pavlović"},
                                      {std::nullopt, "Podrazumevana slika"}};
    constexpr int columns = 2;
    constexpr int gap = 24;
    const int rows = static_cast<int>(samples.size() + columns - 1) / columns;
    QImage sheet{columns * (cardWidth + gap) + gap, rows * (cardHeight + gap) + gap, QImage::Format_RGB32};
    sheet.fill(QColor(236, 237, 240));
    QPainter painter{&sheet};
    Library library{LUMID_BUILT_ART_DIR};
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const QImage art = library.artFor(samples[i].community, std::nullopt);
        ASSERT_FALSE(art.isNull());
        const int column = static_cast<int>(i) % columns;
        const int row = static_cast<int>(i) / columns;
        painter.drawImage(QPoint{gap + column * (cardWidth + gap), gap + row * (cardHeight + gap)},
                          cardFront(art, samples[i].holder));
    }
    painter.end();
    EXPECT_TRUE(sheet.save(LUMID_CONTACT_SHEET));
    // The first row at the card's own size, small enough for the documentation.
    const QImage firstRow = sheet.copy(0, 0, sheet.width(), cardHeight + 2 * gap);
    EXPECT_TRUE(
        firstRow.scaledToWidth(sheet.width() / 2, Qt::SmoothTransformation).save(LUMID_CONTACT_SAMPLE));
}

}  // namespace
}  // namespace lumid::ui::CardArt
