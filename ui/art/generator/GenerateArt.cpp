// Draws the card art of every municipality in the table, and the default art, and writes each as
// HEIC: `lumid-art-generator <municipalities.json> <output directory>`.
//
// Each picture is a calm landscape in the card's palette: a sky, a low sun, rolling hills or
// ridges, sometimes a river, and a skyline for cities and city municipalities. The id seeds every choice, so
// a picture is the same on every build and differs from its neighbours.

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <nlohmann/json.hpp>

#include "HeifHandles.hpp"

namespace {

namespace fs = std::filesystem;
using lumid::ui::CardArt::HeifContext;
using lumid::ui::CardArt::HeifEncoder;
using lumid::ui::CardArt::HeifImage;

// Twice the card's 312 x 197 points.
constexpr int width = 624;
constexpr int height = 394;
// x265 at this quality keeps the pictures near 10 kB without visible banding in the sky.
constexpr int heicQuality = 55;

// The sky, sun, hills, houses and river are all mixed from these four colours; the gold is for the
// sun alone.
const QColor navyInk{34, 56, 77};
const QColor steelBlue{79, 115, 145};
const QColor paperMist{242, 244, 246};
const QColor chipGold{200, 162, 78};

// A town gets a skyline, a landscape none.
enum class Kind { landscape, town };

// The id both seeds the picture and names its file.
struct Picture {
    std::string id;
    Kind kind;
};

// Blends each channel linearly: 0 gives `from`, 1 gives `to`. Navy to steel blue at 0.4 has red 34
// + 45 * 0.4 = 52. The result is opaque, so withAlpha has to come after mixing.
QColor mix(const QColor& from, const QColor& to, double t) {
    return QColor::fromRgbF(static_cast<float>(from.redF() + (to.redF() - from.redF()) * t),
                            static_cast<float>(from.greenF() + (to.greenF() - from.greenF()) * t),
                            static_cast<float>(from.blueF() + (to.blueF() - from.blueF()) * t));
}

QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

// FNV-1a: stable across builds and platforms, unlike std::hash.
std::uint64_t seedOf(const std::string& id) {
    // The multiplication is meant to wrap at 64 bits. Another start value, factor or order of the
    // two steps would change the pictures.
    std::uint64_t hash = 14695981039346656037ull;
    // Unsigned, because plain char is signed on some platforms and a UTF-8 byte above 127 would
    // then be widened with its sign.
    for (const unsigned char c : id) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

// Draws one picture from one random sequence. Each uniform() call advances it, so adding, removing
// or moving a call changes everything drawn afterwards, and a second draw() on the same object
// would give another picture.
class Painter final {
public:
    explicit Painter(const Picture& picture)
        : random_(seedOf(picture.id)), kind_(picture.kind), ridges_(uniform(0, 1) < 0.35) {}

    QImage draw() {
        QImage image{width, height, QImage::Format_RGB888};
        QPainter painter{&image};
        painter.setRenderHint(QPainter::Antialiasing);
        drawSky(painter);
        drawSun(painter);
        const int layers = 4;
        // Truncation leaves 0 or 1, so the town stands behind layer 1 or 2, never the farthest or
        // the nearest hill. The -1 matches no layer.
        const int townLayer = kind_ == Kind::town ? 1 + static_cast<int>(uniform(0, 1.99)) : -1;
        const bool river = uniform(0, 1) < 0.45;
        for (int layer = 0; layer < layers; ++layer) {
            // Runs 0, 1/3, 2/3, 1 from far to near: the share of navy grows from 0.15 to 0.85
            // while the pale haze fades from 0.08 to 0.
            const double depth = static_cast<double>(layer) / (layers - 1);
            const QColor colour =
                mix(mix(steelBlue, navyInk, 0.15 + 0.7 * depth), paperMist, 0.08 * (1 - depth));
            // The skyline comes before its own hill, which then covers the feet of the houses.
            if (layer == townLayer) drawSkyline(painter, colour, horizonAt(layer));
            drawHill(painter, colour, layer);
            if (river && layer == layers - 2) drawRiver(painter);
        }
        return image;
    }

private:
    double uniform(double from, double to) {
        return std::uniform_real_distribution<double>{from, to}(random_);
    }

    // With a height of 394 the four hill lines lie at about 197, 236, 276 and 315, since y grows
    // downwards.
    static double horizonAt(int layer) { return height * (0.5 + 0.1 * layer); }

    void drawSky(QPainter& painter) {
        // Below 0.7 of the height the gradient keeps its last colour; the hills cover most of that
        // part.
        QLinearGradient sky{0, 0, 0, height * 0.7};
        sky.setColorAt(0, mix(navyInk, steelBlue, uniform(0.2, 0.45)));
        sky.setColorAt(1, mix(steelBlue, paperMist, uniform(0.18, 0.32)));
        painter.fillRect(0, 0, width, height, sky);
    }

    // Left of the middle, where neither the chip nor the portrait covers it.
    void drawSun(QPainter& painter) {
        // Braces evaluate left to right, so x always takes the first random number; parentheses
        // would leave that order to the compiler.
        const QPointF centre{uniform(0.22, 0.55) * width, uniform(0.28, 0.42) * height};
        const double radius = uniform(18, 30);
        // The glow fades to nothing at 3.2 radii and is painted first, so the disc lies on top of
        // it.
        QRadialGradient glow{centre, radius * 3.2};
        glow.setColorAt(0, withAlpha(chipGold, 0.28));
        glow.setColorAt(1, withAlpha(chipGold, 0));
        painter.setPen(Qt::NoPen);
        painter.setBrush(glow);
        painter.drawEllipse(centre, radius * 3.2, radius * 3.2);
        painter.setBrush(withAlpha(mix(chipGold, paperMist, uniform(0.2, 0.6)), 0.6));
        painter.drawEllipse(centre, radius, radius);
    }

    void drawHill(QPainter& painter, const QColor& colour, int layer) {
        const double base = horizonAt(layer);
        // The factor falls from 1 to 0.55, making nearer hills flatter; the farthest swings by
        // about 10 to 24 pixels.
        const double amplitude = height * uniform(0.025, 0.06) * (1.0 - 0.15 * layer);
        // Between 1 and 2.6 full waves across the picture.
        const double frequency = uniform(1.0, 2.6) / width * 2 * std::numbers::pi;
        const double phase = uniform(0, 2 * std::numbers::pi);
        const double ripple = uniform(0.15, 0.4);
        QPainterPath hill{QPointF{0, height}};
        // 624 is a multiple of 4, so the last point falls exactly on the right edge; otherwise the
        // outline would slant to the corner.
        for (int x = 0; x <= width; x += 4) {
            // For ridges a wave of 0 gives the sharp top at 1 and a wave of 1 or -1 the valley at
            // -0.6.
            const double wave = std::sin(x * frequency + phase);
            // Ridges fold the wave into peaks; hills keep it round.
            const double shape = ridges_ ? 1.6 * (1 - std::abs(wave)) - 0.6 : wave;
            hill.lineTo(x, base - amplitude * (shape + ripple * std::sin(x * frequency * 2.7 + phase * 1.3)));
        }
        hill.lineTo(width, height);
        hill.closeSubpath();
        // The pale edge is strongest on the farthest hill, 0.18, and weakest on the nearest, 0.06.
        painter.setPen(QPen{withAlpha(paperMist, 0.06 + 0.04 * (3 - layer)), 1.2});
        painter.setBrush(colour);
        painter.drawPath(hill);
    }

    // Roofs, a dome now and then and a spire or two, standing on the hill line drawn over them.
    void drawSkyline(QPainter& painter, const QColor& colour, double ground) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        double x = uniform(0.05, 0.3) * width;
        const double end = x + uniform(0.35, 0.55) * width;
        while (x < end) {
            const double w = uniform(12, 30);
            const double h = uniform(18, 70);
            // Each house reaches 39 pixels below the ground line. The hill in front dips at most
            // about 28 there (amplitude 20 times 1.4), so no gap opens beneath.
            painter.drawRect(QRectF{x, ground - h, w, h + height * 0.1});
            // About 12% of the houses get a dome, 8% a spire, and the rest stay flat. The dome is
            // a full ellipse whose lower half vanishes into the wall of the same colour.
            const double roof = uniform(0, 1);
            if (roof < 0.12) {
                painter.drawEllipse(QPointF{x + w / 2, ground - h}, w * 0.45, w * 0.45);
            } else if (roof < 0.2) {
                const QPointF spire[] = {{x + w * 0.2, ground - h},
                                         {x + w / 2, ground - h - uniform(20, 45)},
                                         {x + w * 0.8, ground - h}};
                painter.drawPolygon(spire, 3);
            }
            // Every step is at least 12 pixels, so the loop ends; the last house may pass `end`.
            x += w + uniform(0, 6);
        }
    }

    void drawRiver(QPainter& painter) {
        // Between the two nearest hill lines, so the nearest hides it here and there.
        const double y = height * uniform(0.72, 0.76);
        const double sway = uniform(6, 14);
        const double phase = uniform(0, 2 * std::numbers::pi);
        QPainterPath river{QPointF{-10, y}};
        // Starts at -10 and ends at 632, so the round caps stay outside the picture.
        for (int x = 0; x <= width + 10; x += 8) {
            river.lineTo(x, y + sway * std::sin(x / 90.0 + phase));
        }
        // The hill drawn before left its colour as the brush, and drawPath would fill the open
        // curve with it.
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen{withAlpha(mix(steelBlue, paperMist, 0.3), 0.55), uniform(7, 12), Qt::SolidLine,
                            Qt::RoundCap});
        painter.drawPath(river);
        painter.setPen(QPen{withAlpha(paperMist, 0.18), 1.2});
        // A thin highlight, two pixels higher than the water's middle.
        painter.drawPath(river.translated(0, -2));
    }

    std::mt19937_64 random_;
    Kind kind_;
    bool ridges_;
};

// Turns libheif's returned error into an exception; `what` names the step that failed.
void check(heif_error error, const std::string& what) {
    if (error.code != heif_error_Ok) throw std::runtime_error(what + ": " + error.message);
}

void writeHeic(const QImage& picture, const fs::path& file) {
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    heif_image* rawImage = nullptr;
    check(heif_image_create(rgb.width(), rgb.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB,
                            &rawImage),
          "image");
    const HeifImage image{rawImage};
    check(heif_image_add_plane(image.get(), heif_channel_interleaved, rgb.width(), rgb.height(), 8), "plane");
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    for (int y = 0; y < rgb.height(); ++y) {
        // Copied row by row because libheif chooses its own stride, which may be longer than the
        // 624 * 3 = 1872 bytes of a row.
        std::copy_n(rgb.constScanLine(y), rgb.width() * 3, plane + static_cast<std::ptrdiff_t>(y) * stride);
    }

    const HeifContext context{heif_context_alloc()};
    heif_encoder* rawEncoder = nullptr;
    check(heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder), "encoder");
    const HeifEncoder encoder{rawEncoder};
    check(heif_encoder_set_lossy_quality(encoder.get(), heicQuality), "quality");
    check(heif_context_encode_image(context.get(), image.get(), encoder.get(), nullptr, nullptr), "encode");
    check(heif_context_write_to_file(context.get(), file.c_str()), "write " + file.string());
}

std::vector<Picture> picturesOf(const fs::path& table) {
    std::ifstream in{table};
    if (!in) throw std::runtime_error("cannot read " + table.string());
    const nlohmann::json entries = nlohmann::json::parse(in);
    std::vector<Picture> pictures{{"default", Kind::landscape}};
    for (const nlohmann::json& entry : entries) {
        // An entry without a kind counts as a municipality and becomes a landscape; any other kind
        // becomes a town.
        const std::string kind = entry.value("kind", "municipality");
        // A missing id, or one that is not a string, throws and ends the whole run through main.
        pictures.push_back(
            {entry.at("id").get<std::string>(), kind == "municipality" ? Kind::landscape : Kind::town});
    }
    return pictures;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: " << argv[0] << " <municipalities.json> <output directory>\n";
        return 2;
    }
    try {
        const fs::path output = argv[2];
        fs::create_directories(output);
        // The table is read in full before the first file is written; a failure later leaves the
        // files already made in place.
        for (const Picture& picture : picturesOf(argv[1])) {
            // A new Painter for each picture restarts the sequence from that id, so the order of
            // the table has no influence.
            writeHeic(Painter{picture}.draw(), output / (picture.id + "-front.heic"));
        }
    } catch (const std::exception& error) {
        std::cerr << argv[0] << ": " << error.what() << '\n';
        return 1;
    }
    return 0;
}
