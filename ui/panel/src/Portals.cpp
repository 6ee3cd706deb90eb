#include "lumid/ui/panel/Portals.hpp"

#include <QString>
#include <QUrl>

namespace lumid::ui::panel {

using SmartBoxKind = smartbox::SmartBoxServer::State::Kind;

namespace {

std::string hostOr(const std::string& address, const std::string& fallback) {
    const QString host = QUrl(QString::fromStdString(address)).host();
    return host.isEmpty() ? fallback : host.toStdString();
}

}  // namespace

std::vector<PortalButton> portalButtons(const std::vector<monitor::PortalLink>& portals,
                                        const smartbox::SmartBoxServer::State& smartBox) {
    std::vector<PortalButton> buttons;
    for (const auto& portal : portals) {
        PortalButton button{portal.label, portal.label, portal.address, {}, buttons.empty()};
        if (button.primary) {
            button.label = "Otvori eUpravu";
        } else {
            if (portal.label == "eID portal") button.label = "eID";
            button.tooltip = portal.label == "ePorezi" && smartBox.kind == SmartBoxKind::listening
                                 ? "Na ePorezima izaberi „Kvalifikovani sertifikat · SmartBox“."
                                 : hostOr(portal.address, portal.label);
        }
        buttons.push_back(std::move(button));
    }
    return buttons;
}

std::string smartBoxHint(const smartbox::SmartBoxServer::State& smartBox) {
    if (smartBox.kind != SmartBoxKind::unavailable) return {};
    return "Prijava na ePoreze karticom nije dostupna. " + smartBox.reason +
           " Zatvori aplikaciju SmartBox ako je pokrenuta.";
}

}  // namespace lumid::ui::panel
