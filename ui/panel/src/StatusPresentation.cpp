#include "lumid/ui/panel/StatusPresentation.hpp"

namespace lumid::ui::panel {

using Kind = monitor::CardMonitor::Status::Kind;

const char* colourRoleName(ColourRole role) {
    switch (role) {
        case ColourRole::red:
            return "red";
        case ColourRole::orange:
            return "orange";
        case ColourRole::green:
            return "green";
        case ColourRole::secondary:
            break;
    }
    return "secondary";
}

StatusPresentation presentStatus(const monitor::CardMonitor::Status& status,
                                 const std::optional<std::string>& readerName, bool tokenActive,
                                 bool moduleRegistered) {
    switch (status.kind) {
        case Kind::noAccess:
            return {"Nema pristupa čitaču",
                    "Servis za čitače kartica (pcscd) nije dostupan. Pokreni ga: sudo systemctl enable --now "
                    "pcscd.socket",
                    "lock.slash", ColourRole::red};
        case Kind::noReader:
            return {"Uključi čitač kartica", "Radi bilo koji USB čitač pametnih kartica, bez drajvera.",
                    "cable.connector", ColourRole::secondary};
        case Kind::noCard:
            return {"Ubaci ličnu kartu", "Čip okrenut ka čitaču. Čitač: " + readerName.value_or("nepoznat"),
                    "creditcard", ColourRole::secondary};
        case Kind::probing:
        case Kind::reading:
            return {"Čitam karticu…", "Samo sekund.", "hourglass", ColourRole::secondary};
        case Kind::unsupportedCard:
            return {"Kartica nije podržana",
                    "Ovo nije biometrijska lična karta sa čipom, ili je izdata pre 2014.",
                    "exclamationmark.triangle", ColourRole::orange};
        case Kind::ready:
            if (tokenActive) {
                return {"Kartica je spremna", "Radi u Firefoxu, Chrome-u, Chromiumu i Edge-u.",
                        "checkmark.circle.fill", ColourRole::green};
            }
            return {
                "Sistem još ne nudi karticu browserima",
                moduleRegistered
                    ? "Izvadi i ponovo ubaci karticu. Ako ne pomogne, otvori Pomoć."
                    : "Lumid modul nije prijavljen browserima. Otvori Pomoć i pokreni komandu za popravku.",
                "exclamationmark.circle.fill", ColourRole::orange};
        case Kind::error:
            break;
    }
    return {"Problem sa karticom", status.text, "exclamationmark.triangle", ColourRole::orange};
}

bool cardUsable(const monitor::CardMonitor::Status& status, bool tokenActive) {
    return status.kind == Kind::ready && tokenActive;
}

}  // namespace lumid::ui::panel
