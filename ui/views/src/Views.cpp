#include "lumid/ui/views/Views.hpp"

#include <QQmlEngine>

#include "lumid/ui/views/Symbols.hpp"

namespace lumid::ui::views {

void installViews(QQmlEngine& engine) {
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    // The engine owns and deletes its image providers.
    if (!engine.imageProvider(QStringLiteral("symbol"))) {
        engine.addImageProvider(QStringLiteral("symbol"), new SymbolImageProvider);
    }
}

}  // namespace lumid::ui::views
