#include "lumid/ui/panel/PanelModel.hpp"

#include <QCoreApplication>
#include <QVariantMap>
#include <stdexcept>

#include "lumid/monitor/AppSettings.hpp"
#include "lumid/monitor/ModuleRegistration.hpp"
#include "lumid/ui/panel/CertificateRow.hpp"
#include "lumid/ui/panel/Portals.hpp"

namespace lumid::ui::panel {

namespace {

using Kind = monitor::CardMonitor::Status::Kind;

const QString mainPage = QStringLiteral("main");
const QString helpPage = QStringLiteral("help");
const QString changePINPage = QStringLiteral("changePIN");

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

PanelModel::Services completed(PanelModel::Services services) {
    if (!services.openUrl) throw std::invalid_argument("PanelModel: no way to open addresses");
    if (!services.moduleRegistered) {
        services.moduleRegistered = [] {
            return monitor::registeredWithP11Kit(monitor::UserLocations::fromEnvironment());
        };
    }
    if (!services.now) services.now = [] { return std::chrono::system_clock::now(); };
    return services;
}

QString versionText() {
    const QString version = QCoreApplication::applicationVersion();
    return QStringLiteral("Lumid ") + (version.isEmpty() ? QStringLiteral("?") : version);
}

QVariantMap certificateRow(const card::CardCertificate& certificate,
                           std::chrono::system_clock::time_point now) {
    const auto kind = certificateKind(certificate);
    const auto badge = validityBadge(certificate, now);
    const auto name = certificate.commonName();
    // Screen readers get the row as one element: what it is for, its state, whose it is.
    std::string accessibleName = kind.label;
    if (!badge.text.empty()) accessibleName += ", " + badge.text;
    accessibleName += ", " + name;
    return {{QStringLiteral("label"), text(kind.label)},
            {QStringLiteral("icon"), text(kind.icon)},
            {QStringLiteral("badgeText"), text(badge.text)},
            {QStringLiteral("badgeColourRole"), QString::fromLatin1(colourRoleName(badge.colour))},
            {QStringLiteral("tooltip"), text(certificateTooltip(certificate))},
            {QStringLiteral("accessibleName"), text(accessibleName)}};
}

}  // namespace

PanelModel::PanelModel(monitor::CardMonitor& monitor, Services services, QObject* parent)
    : QObject(parent), monitor_(monitor), services_(completed(std::move(services))), version_(versionText()) {
    connect(&monitor_, &monitor::CardMonitor::statusChanged, this, &PanelModel::monitorStatusChanged);
    connect(&monitor_, &monitor::CardMonitor::readerNameChanged, this, &PanelModel::updateStatus);
    connect(&monitor_, &monitor::CardMonitor::tokenActiveChanged, this, &PanelModel::updateStatus);
    connect(&monitor_, &monitor::CardMonitor::certificatesChanged, this, &PanelModel::updateCertificates);
    connect(&monitor_, &monitor::CardMonitor::holderChanged, this, &PanelModel::canSaveChanged);
    connect(&monitor_, &monitor::CardMonitor::smartBoxChanged, this, &PanelModel::smartBoxChanged);
    connect(&refreshTimer_, &QTimer::timeout, this, &PanelModel::refresh);
    updateStatus();
    updateCertificates();
    refreshTimer_.start(refreshInterval);
}

QString PanelModel::smartBoxHint() const {
    return text(panel::smartBoxHint(monitor_.smartBox()));
}

QVariantList PanelModel::portals() const {
    QVariantList list;
    for (const auto& button : portalButtons(monitor::portalLinks(), monitor_.smartBox())) {
        const QString description =
            button.primary ? QStringLiteral("Otvara portal eUprave u browseru.") : QString();
        list.append(QVariantMap{{QStringLiteral("title"), text(button.title)},
                                {QStringLiteral("label"), text(button.label)},
                                {QStringLiteral("address"), text(button.address)},
                                {QStringLiteral("tooltip"), text(button.tooltip)},
                                {QStringLiteral("accessibleDescription"), description},
                                {QStringLiteral("primary"), button.primary}});
    }
    return list;
}

void PanelModel::openPortal(int index) const {
    const auto& links = monitor::portalLinks();
    if (index < 0 || static_cast<std::size_t>(index) >= links.size()) return;
    // A browser that does not start is not reported: the user sees nothing open and may try again.
    services_.openUrl(QUrl(text(links[static_cast<std::size_t>(index)].address)));
}

void PanelModel::showPage(const QString& page) {
    if (page != mainPage && page != helpPage && page != changePINPage) return;
    if (page_ == page) return;
    page_ = page;
    emit pageChanged();
}

void PanelModel::refresh() {
    updateStatus();
    updateCertificates();
}

void PanelModel::monitorStatusChanged() {
    // Taking the card out during a PIN change leaves that page; nothing else moves between pages.
    if (page_ == changePINPage && monitor_.status().kind != Kind::ready) showPage(mainPage);
    updateStatus();
}

void PanelModel::updateStatus() {
    const auto& status = monitor_.status();
    auto presentation =
        presentStatus(status, monitor_.readerName(), monitor_.tokenActive(), services_.moduleRegistered());
    const bool usable = panel::cardUsable(status, monitor_.tokenActive());
    const bool insertHint = status.kind == Kind::noCard;
    // The data of an earlier read stays with the monitor after a problem; the picture must not show it
    // under the problem's title.
    const bool showsCard = status.kind == Kind::ready;
    if (presentation == presentation_ && usable == usable_ && insertHint == insertHint_ &&
        showsCard == showsCard_)
        return;
    presentation_ = std::move(presentation);
    usable_ = usable;
    insertHint_ = insertHint;
    showsCard_ = showsCard;
    emit statusChanged();
}

void PanelModel::updateCertificates() {
    const auto now = services_.now();
    QVariantList rows;
    for (const auto& certificate : monitor_.certificates()) rows.append(certificateRow(certificate, now));
    if (rows == certificates_) return;
    certificates_ = std::move(rows);
    emit certificatesChanged();
}

}  // namespace lumid::ui::panel
