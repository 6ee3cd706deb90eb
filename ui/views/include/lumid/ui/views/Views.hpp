#pragma once

class QQmlEngine;

namespace lumid::ui::views {

// Makes the Lumid.Views module importable in `engine` and installs its image provider "symbol".
// The program links lumid_viewsplugin and imports the plugin once with
// Q_IMPORT_QML_PLUGIN(Lumid_ViewsPlugin).
void installViews(QQmlEngine& engine);

}  // namespace lumid::ui::views
