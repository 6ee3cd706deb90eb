#pragma once

#include <span>
#include <string_view>
#include <vector>

#include <QColor>
#include <QImage>
#include <QQuickImageProvider>
#include <QSize>
#include <QString>

namespace lumid::ui::views {

// One symbol the views name, with the freedesktop icon theme's names that fit it (monochrome
// "-symbolic" icons, so they take the colour asked for), best first. Every symbol also has a drawing
// of our own in the module's resources, used when the theme has none of them.
struct Symbol {
    std::string_view name;
    std::vector<std::string_view> themeIcons;
};

// Every symbol of the views, each once.
std::span<const Symbol> symbols();

// The symbol of that name, or null.
const Symbol* findSymbol(std::string_view name);

// The resource path of the symbol's own drawing.
QString bundledSymbolPath(std::string_view name);

enum class SymbolSource { themeFirst, bundledOnly };

// The symbol drawn in `color` into a square of the smaller side of `size`, centred, transparent
// around it. A null image for a name not in the table or an empty size.
QImage renderSymbol(std::string_view name, QSize size, const QColor& color,
                    SymbolSource source = SymbolSource::themeFirst);

// `image://symbol/<name>` or `image://symbol/<name>/<colour>` with the colour as hex digits
// (rrggbb or aarrggbb, no "#"); black when none is given.
class SymbolImageProvider final : public QQuickImageProvider {
public:
    SymbolImageProvider();
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

}  // namespace lumid::ui::views
