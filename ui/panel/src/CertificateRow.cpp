#include "lumid/ui/panel/CertificateRow.hpp"

#include <QDateTime>
#include <QLocale>

#include "lumid/monitor/CardHolder.hpp"

namespace lumid::ui::panel {

ValidityBadge validityBadge(const card::CardCertificate& certificate,
                            std::chrono::system_clock::time_point now) {
    const auto notAfter = certificate.notAfter();
    if (!notAfter) return {};
    if (*notAfter < now) return {"Istekao", ColourRole::red};
    if (*notAfter - now < expiryWarning) {
        return {"Ističe " + monitor::displayDateStyle(*notAfter), ColourRole::orange};
    }
    return {"Važeći", ColourRole::green};
}

std::string certificateTooltip(const card::CardCertificate& certificate) {
    std::string tooltip = certificate.commonName();
    if (const auto notAfter = certificate.notAfter()) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(notAfter->time_since_epoch());
        const QDate day = QDateTime::fromSecsSinceEpoch(seconds.count()).date();
        tooltip += "\nVaži do " + QLocale::system().toString(day, QLocale::LongFormat).toStdString();
    }
    return tooltip;
}

CertificateKind certificateKind(const card::CardCertificate& certificate) {
    if (certificate.isSigningCertificate()) return {"Potpisivanje dokumenata", "signature"};
    return {"Prijava na portale", "person.badge.key"};
}

}  // namespace lumid::ui::panel
