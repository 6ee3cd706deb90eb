#pragma once

#include <string>
#include <vector>

#include "lumid/monitor/AppSettings.hpp"
#include "lumid/smartbox/SmartBoxServer.hpp"

namespace lumid::ui::panel {

// One button of the portal row.
struct PortalButton {
    std::string title;    // the portal's name
    std::string label;    // the button's text
    std::string address;  // opened in the browser
    std::string tooltip;  // empty for the primary button
    bool primary = false;

    bool operator==(const PortalButton&) const = default;
};

// The buttons for `portals` in their order, the first one primary. The tax portal's tooltip tells
// which login to pick while the signing service listens; the others name the portal's host.
std::vector<PortalButton> portalButtons(const std::vector<monitor::PortalLink>& portals,
                                        const smartbox::SmartBoxServer::State& smartBox);

// What the panel says under the portal row about the signing service: only something when it could
// not start.
std::string smartBoxHint(const smartbox::SmartBoxServer::State& smartBox);

}  // namespace lumid::ui::panel
