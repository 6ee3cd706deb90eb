/*
 * Draws named symbols in a requested colour, from the desktop's icon theme or from bundled SVG
 * drawings. renderSymbol looks the name up in the table, tries the theme if asked to and otherwise
 * falls back on the bundle; a null image means that nothing could be drawn. SymbolImageProvider
 * takes the name and colour from an image id and replaces a null result with a transparent image.
 */
#include "lumid/ui/views/Symbols.hpp"

#include <algorithm>

#include <QIcon>
#include <QLoggingCategory>
#include <QPainter>
#include <QStandardPaths>
#include <QSvgRenderer>

namespace lumid::ui::views {

namespace {
Q_LOGGING_CATEGORY(symbolLog, "lumid.views.symbols")

constexpr int defaultSide = 24;

// Built on first use and not changed afterwards, so the span from symbols() and the pointers from
// findSymbol() stay valid. An entry with an empty icon list always comes from the bundle.
const std::vector<Symbol>& table() {
    static const std::vector<Symbol> symbols{
        {"person.text.rectangle", {}},
        {"person.text.rectangle.fill", {}},
        {"lock.slash", {}},
        {"cable.connector", {}},
        {"creditcard", {"auth-smartcard-symbolic"}},
        {"hourglass", {}},
        {"exclamationmark.triangle", {"dialog-warning-symbolic"}},
        {"exclamationmark.triangle.fill", {"dialog-warning-symbolic"}},
        {"checkmark.circle.fill", {}},
        {"exclamationmark.circle.fill", {}},
        {"arrow.down.circle.fill", {}},
        {"gearshape", {"emblem-system-symbolic", "preferences-system-symbolic"}},
        {"signature", {"document-edit-symbolic"}},
        {"person.badge.key", {}},
        {"arrow.up.left", {}},
        {"arrow.down.to.line", {"document-save-symbolic"}},
        {"arrow.trianglehead.2.clockwise.rotate.90", {"object-rotate-right-symbolic"}},
        {"checkmark.seal.fill", {}},
        {"xmark.octagon.fill", {}},
        {"key.horizontal", {"dialog-password-symbolic"}},
        {"ellipsis", {"view-more-horizontal-symbolic"}},
        {"lock.fill", {"changes-prevent-symbolic"}},
    };
    return symbols;
}

QRect centredSquare(QSize size) {
    // The shorter side decides: 40 by 24 gives a square of 24 at x 8, y 0.
    const int side = std::min(size.width(), size.height());
    return {(size.width() - side) / 2, (size.height() - side) / 2, side, side};
}

QImage transparentImage(QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// A theme icon is monochrome: keep its shape, paint the colour through it.
QImage tinted(QImage shape, const QColor& color) {
    QPainter painter(&shape);
    // SourceIn replaces the colour but scales its opacity by the alpha already there, so the
    // icon's soft edges survive.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(shape.rect(), color);
    return shape;
}

// Our drawings are black with white cut-outs (Qt's SVG renderer has no masks): dark means ink,
// light means hole.
QImage inked(const QImage& drawing, const QColor& color) {
    QImage out = transparentImage(drawing.size());
    // Colours must not be premultiplied here: a half-transparent white edge would then read as
    // grey and leave ink where a hole belongs.
    const QImage source = drawing.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < source.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        auto* target = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < source.width(); ++x) {
            // Opaque black gives 1, opaque white and empty pixels give 0, and black at half alpha
            // gives about 0.5, which keeps edges smooth.
            const double ink = qAlpha(in[x]) / 255.0 * (1 - qGray(in[x]) / 255.0);
            const double alpha = ink * color.alphaF();
            // Premultiplied because that is the format of the output image; the raw write converts
            // nothing.
            target[x] = qPremultiply(qRgba(color.red(), color.green(), color.blue(), qRound(alpha * 255)));
        }
    }
    return out;
}

// Desktop platform themes give Qt the XDG icon directories; without one (offscreen, minimal
// platforms) add them, so the user's theme is still found.
void addXdgIconDirectories() {
    // The search paths belong to the whole process, so the static's initialiser extends them just
    // once.
    static const bool added = [] {
        QStringList paths = QIcon::themeSearchPaths();
        for (const QString& directory :
             QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("icons"),
                                       QStandardPaths::LocateDirectory)) {
            // Appended, so the paths Qt already had are still searched first.
            if (!paths.contains(directory)) paths.append(directory);
        }
        QIcon::setThemeSearchPaths(paths);
        return true;
    }();
    (void)added;
}

QImage fromTheme(const Symbol& symbol, QSize size, const QColor& color) {
    addXdgIconDirectories();
    // The first name the theme knows wins: gearshape tries emblem-system-symbolic, then
    // preferences-system-symbolic. With none found the result is null and the caller moves on.
    for (const auto name : symbol.themeIcons) {
        const QIcon icon =
            QIcon::fromTheme(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
        if (icon.isNull()) continue;
        QImage image = transparentImage(size);
        QPainter painter(&image);
        icon.paint(&painter, centredSquare(size));
        // The painter must let go of the image before it is handed on.
        painter.end();
        return tinted(std::move(image), color);
    }
    return {};
}

QImage fromBundle(const Symbol& symbol, QSize size, const QColor& color) {
    QSvgRenderer renderer(bundledSymbolPath(symbol.name));
    // A missing or unreadable drawing ends as a null image.
    if (!renderer.isValid()) return {};
    QImage drawing = transparentImage(size);
    QPainter painter(&drawing);
    renderer.render(&painter, centredSquare(size));
    // Painting has to be finished before inked reads the pixels.
    painter.end();
    return inked(drawing, color);
}
}  // namespace

std::span<const Symbol> symbols() {
    return table();
}

const Symbol* findSymbol(std::string_view name) {
    const auto& all = table();
    const auto found =
        std::find_if(all.begin(), all.end(), [name](const Symbol& s) { return s.name == name; });
    // Points into the static table: callers neither own nor delete it.
    return found == all.end() ? nullptr : &*found;
}

QString bundledSymbolPath(std::string_view name) {
    return QStringLiteral(":/qt/qml/Lumid/Views/icons/%1.svg")
        .arg(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
}

QImage renderSymbol(std::string_view name, QSize size, const QColor& color, SymbolSource source) {
    const Symbol* symbol = findSymbol(name);
    if (!symbol || size.isEmpty()) return {};
    if (source == SymbolSource::themeFirst) {
        // Null when the symbol lists no theme icons or the theme has none of them; the bundled
        // drawing then steps in.
        if (QImage themed = fromTheme(*symbol, size, color); !themed.isNull()) return themed;
    }
    return fromBundle(*symbol, size, color);
}

SymbolImageProvider::SymbolImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage SymbolImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
    // Split at the last slash: "lock.fill/ff0000" is lock.fill in red. Without a slash the whole
    // id is the name and the colour is black.
    const qsizetype slash = id.lastIndexOf(u'/');
    const QString name = slash < 0 ? id : id.left(slash);
    QColor color(Qt::black);
    if (slash >= 0) {
        // The id carries the colour without its #, which in a URL would begin the fragment.
        color = QColor(u'#' + id.mid(slash + 1));
        if (!color.isValid()) {
            qCWarning(symbolLog) << "symbol" << name << "asked for in an unreadable colour"
                                 << id.mid(slash + 1);
            color = Qt::black;
        }
    }
    // Each side falls back on its own: a request for 32 by 0 becomes 32 by 24.
    const QSize wanted(requestedSize.width() > 0 ? requestedSize.width() : defaultSide,
                       requestedSize.height() > 0 ? requestedSize.height() : defaultSide);
    // Kept in a variable because the string_view below points into its bytes.
    const QByteArray utf8 = name.toUtf8();
    QImage image = renderSymbol(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())),
                                wanted, color);
    if (image.isNull()) {
        // An unknown name shows nothing rather than someone else's icon; say which one it was.
        qCWarning(symbolLog) << "no symbol named" << name;
        image = transparentImage(wanted);
    }
    // The size is optional for the caller and is that of the image returned, placeholder included.
    if (size) *size = image.size();
    return image;
}

}  // namespace lumid::ui::views
