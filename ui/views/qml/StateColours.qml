pragma Singleton
import QtQuick

// The colours the panel and the PIN views draw state in, by the panel model's colour role names, and
// the dimmed text colours. Red, orange and green are the desktop's usual warning colours, brighter on
// dark windows.
QtObject {
    readonly property SystemPalette system: SystemPalette {}
    readonly property bool dark: system.window.hslLightness < 0.5

    readonly property color red: dark ? "#ff6159" : "#d93025"
    readonly property color orange: dark ? "#ffa53d" : "#c45c00"
    readonly property color green: dark ? "#3ecf5e" : "#1f8a3e"
    readonly property color secondary: Qt.rgba(system.windowText.r, system.windowText.g, system.windowText.b, 0.62)
    readonly property color tertiary: Qt.rgba(system.windowText.r, system.windowText.g, system.windowText.b, 0.42)
    readonly property color separator: Qt.rgba(system.windowText.r, system.windowText.g, system.windowText.b, 0.15)
}
