#pragma once

#include <optional>
#include <string>

#include "lumid/monitor/CardMonitor.hpp"

namespace lumid::ui::panel {

// The colours the panel draws state in; the QML maps each to the desktop palette's colour of that
// meaning (secondary: the dimmed text colour).
enum class ColourRole { secondary, red, orange, green };

// The role's name as QML sees it: "secondary", "red", "orange", "green".
const char* colourRoleName(ColourRole role);

// What the status line and the empty card slot show for the monitor's state.
struct StatusPresentation {
    std::string title;
    std::string detail;
    std::string symbol;  // a symbol name of Lumid.Views
    ColourRole colour = ColourRole::secondary;

    bool operator==(const StatusPresentation&) const = default;
};

// The presentation of `status`. `moduleRegistered` (our PKCS#11 module is registered for browsers)
// only matters for a ready card that no token offers yet: it decides what the user is told to do.
StatusPresentation presentStatus(const monitor::CardMonitor::Status& status,
                                 const std::optional<std::string>& readerName, bool tokenActive,
                                 bool moduleRegistered);

// The card is read and the system offers its certificates to browsers: the portal buttons and the
// self test make sense, and the status line needs no second line.
bool cardUsable(const monitor::CardMonitor::Status& status, bool tokenActive);

}  // namespace lumid::ui::panel
