// The symbol table: every symbol the views name draws, in the colour asked for, with or without an
// icon theme; unknown names and colours give a clear nothing instead of a wrong icon.
#include <gtest/gtest.h>

#include <string>

#include <QDir>
#include <QIcon>
#include <QPainter>

#include "lumid/ui/views/Symbols.hpp"

namespace lumid::ui::views {
namespace {

// Every symbol name the app's views use.
const char* const viewSymbols[] = {"person.text.rectangle",
                                   "person.text.rectangle.fill",
                                   "lock.slash",
                                   "cable.connector",
                                   "creditcard",
                                   "hourglass",
                                   "exclamationmark.triangle",
                                   "exclamationmark.triangle.fill",
                                   "checkmark.circle.fill",
                                   "exclamationmark.circle.fill",
                                   "arrow.down.circle.fill",
                                   "gearshape",
                                   "signature",
                                   "person.badge.key",
                                   "arrow.up.left",
                                   "arrow.down.to.line",
                                   "arrow.trianglehead.2.clockwise.rotate.90",
                                   "checkmark.seal.fill",
                                   "xmark.octagon.fill",
                                   "key.horizontal",
                                   "ellipsis",
                                   "lock.fill"};

struct Ink {
    int pixels = 0;          // pixels with any colour at all
    bool onlyColour = true;  // every drawn pixel has the asked-for hue
};

Ink inkOf(const QImage& image, const QColor& colour) {
    Ink ink;
    const QImage plain = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < plain.height(); ++y) {
        for (int x = 0; x < plain.width(); ++x) {
            const QColor pixel = QColor::fromRgba(plain.pixel(x, y));
            if (pixel.alpha() < 128) continue;
            ++ink.pixels;
            if (std::abs(pixel.red() - colour.red()) > 8 || std::abs(pixel.green() - colour.green()) > 8 ||
                std::abs(pixel.blue() - colour.blue()) > 8) {
                ink.onlyColour = false;
            }
        }
    }
    return ink;
}

// A theme name for the test's duration.
class IconTheme final {
public:
    explicit IconTheme(const QString& name) : previous_(QIcon::themeName()) { QIcon::setThemeName(name); }
    ~IconTheme() { QIcon::setThemeName(previous_); }
    IconTheme(const IconTheme&) = delete;
    IconTheme& operator=(const IconTheme&) = delete;

private:
    QString previous_;
};

class SymbolsTable : public ::testing::TestWithParam<const char*> {};

TEST_P(SymbolsTable, DrawsInItsColourWithoutATheme) {
    const IconTheme none(QStringLiteral("lumid-no-such-theme"));
    const QColor orange(255, 149, 0);
    const QImage image = renderSymbol(GetParam(), QSize(48, 48), orange);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(48, 48));
    const Ink ink = inkOf(image, orange);
    // Recognisable: a real shape, not a dot and not a filled square.
    EXPECT_GT(ink.pixels, 48 * 48 / 30);
    EXPECT_LT(ink.pixels, 48 * 48 * 9 / 10);
    EXPECT_TRUE(ink.onlyColour);
}

TEST_P(SymbolsTable, DrawsInItsColourWithTheDesktopTheme) {
    const IconTheme adwaita(QStringLiteral("Adwaita"));
    const QColor green(52, 199, 89);
    const QImage image = renderSymbol(GetParam(), QSize(32, 32), green);
    ASSERT_FALSE(image.isNull());
    const Ink ink = inkOf(image, green);
    EXPECT_GT(ink.pixels, 32 * 32 / 30);
    EXPECT_TRUE(ink.onlyColour);
}

TEST_P(SymbolsTable, HasItsOwnDrawing) {
    EXPECT_TRUE(QFile::exists(bundledSymbolPath(GetParam()))) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(ViewSymbols, SymbolsTable, ::testing::ValuesIn(viewSymbols), [](const auto& p) {
    std::string name = p.param;
    for (char& c : name) {
        if (c == '.') c = '_';
    }
    return name;
});

TEST(Symbols, TableHoldsEachNameOnce) {
    for (const auto& symbol : symbols()) {
        EXPECT_EQ(findSymbol(symbol.name), &symbol) << symbol.name;
    }
    EXPECT_EQ(symbols().size(), std::size(viewSymbols));
}

TEST(Symbols, DesktopThemeIconIsPreferredWhereItHasOne) {
    if (!QDir(QStringLiteral("/usr/share/icons/Adwaita")).exists()) GTEST_SKIP() << "no Adwaita icon theme";
    const IconTheme adwaita(QStringLiteral("Adwaita"));
    const QColor ink(34, 56, 77);
    EXPECT_NE(renderSymbol("gearshape", {32, 32}, ink),
              renderSymbol("gearshape", {32, 32}, ink, SymbolSource::bundledOnly));
    // Without a fitting theme icon the own drawing is used.
    EXPECT_EQ(renderSymbol("arrow.up.left", {32, 32}, ink),
              renderSymbol("arrow.up.left", {32, 32}, ink, SymbolSource::bundledOnly));
}

TEST(Symbols, UnknownNameOrEmptySizeDrawsNothing) {
    EXPECT_TRUE(renderSymbol("no.such.symbol", QSize(24, 24), Qt::black).isNull());
    EXPECT_TRUE(renderSymbol("ellipsis", QSize(0, 24), Qt::black).isNull());
    EXPECT_EQ(findSymbol(""), nullptr);
}

struct ProviderCase {
    const char* name;
    QString id;
    QSize requested;
    QSize expectedSize;
    bool drawn;
};

class SymbolsProvider : public ::testing::TestWithParam<ProviderCase> {};

TEST_P(SymbolsProvider, AnswersEveryRequest) {
    const auto& c = GetParam();
    SymbolImageProvider provider;
    QSize size;
    const QImage image = provider.requestImage(c.id, &size, c.requested);
    EXPECT_EQ(image.size(), c.expectedSize);
    EXPECT_EQ(size, c.expectedSize);
    EXPECT_EQ(inkOf(image, Qt::black).pixels + inkOf(image, Qt::red).pixels > 0, c.drawn);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, SymbolsProvider,
    ::testing::Values(ProviderCase{"WithColour", "lock.fill/ff0000", {20, 20}, {20, 20}, true},
                      ProviderCase{"WithAlphaColour", "lock.fill/80ff0000", {20, 20}, {20, 20}, true},
                      ProviderCase{"WithoutColour", "ellipsis", {16, 16}, {16, 16}, true},
                      ProviderCase{"NoSizeAsked", "ellipsis", {}, {24, 24}, true},
                      ProviderCase{"UnreadableColourIsBlack", "ellipsis/zzz", {16, 16}, {16, 16}, true},
                      ProviderCase{"UnknownName", "no.such/ff0000", {16, 16}, {16, 16}, false},
                      ProviderCase{"Empty", "", {16, 16}, {16, 16}, false}),
    [](const auto& p) { return std::string(p.param.name); });

// All symbols side by side, from the drawings and from the desktop theme, for people to look at.
TEST(Symbols, SheetRender) {
    const auto all = symbols();
    constexpr int cell = 56;
    QImage sheet(QSize(cell * static_cast<int>(all.size()), cell * 2), QImage::Format_ARGB32);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    int column = 0;
    for (const auto& symbol : all) {
        painter.drawImage(column * cell + 8, 8,
                          renderSymbol(symbol.name, {40, 40}, QColor(34, 56, 77), SymbolSource::bundledOnly));
        {
            const IconTheme adwaita(QStringLiteral("Adwaita"));
            painter.drawImage(column * cell + 8, cell + 8,
                              renderSymbol(symbol.name, {40, 40}, QColor(79, 115, 145)));
        }
        ++column;
    }
    painter.end();
    QDir().mkpath(QStringLiteral(LUMID_VIEWS_RENDER_DIR));
    EXPECT_TRUE(sheet.save(QStringLiteral(LUMID_VIEWS_RENDER_DIR "/symbols.png")));
}

}  // namespace
}  // namespace lumid::ui::views
