#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariantList>
#include <chrono>
#include <functional>

#include "lumid/monitor/CardMonitor.hpp"
#include "lumid/ui/panel/StatusPresentation.hpp"

namespace lumid::ui::panel {

// Everything the main panel draws, derived from the card monitor, for QML to bind to. The panel's
// own state is the page it shows. Lives on the main thread with the monitor, which must outlive it.
//
// Colour roles are the names of ColourRole ("secondary", "red", "orange", "green"); pages are
// "main", "help" and "changePIN".
class PanelModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title NOTIFY statusChanged)
    Q_PROPERTY(QString detail READ detail NOTIFY statusChanged)
    Q_PROPERTY(QString symbol READ symbol NOTIFY statusChanged)
    Q_PROPERTY(QString colourRole READ colourRole NOTIFY statusChanged)
    Q_PROPERTY(bool cardUsable READ cardUsable NOTIFY statusChanged)
    Q_PROPERTY(bool showsDetail READ showsDetail NOTIFY statusChanged)
    Q_PROPERTY(bool insertHint READ insertHint NOTIFY statusChanged)
    // Whether the card picture shows the card: only a card read without a problem.
    Q_PROPERTY(bool showsCard READ showsCard NOTIFY statusChanged)
    Q_PROPERTY(bool canSave READ canSave NOTIFY canSaveChanged)
    // Rows of: label, icon, badgeText, badgeColourRole, tooltip, accessibleName.
    Q_PROPERTY(QVariantList certificates READ certificates NOTIFY certificatesChanged)
    Q_PROPERTY(bool hasCertificates READ hasCertificates NOTIFY certificatesChanged)
    Q_PROPERTY(QString smartBoxHint READ smartBoxHint NOTIFY smartBoxChanged)
    // Buttons of: title, label, address, tooltip, accessibleDescription, primary.
    Q_PROPERTY(QVariantList portals READ portals NOTIFY smartBoxChanged)
    Q_PROPERTY(QString page READ page NOTIFY pageChanged)
    Q_PROPERTY(QString version READ version CONSTANT)

public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // What the model takes from outside Qt Core.
    struct Services {
        // Opens an address in the default browser (QDesktopServices::openUrl in the app). Required.
        std::function<void(const QUrl&)> openUrl;
        // Whether our module is registered for browsers; empty: the user's p11-kit module file.
        std::function<bool()> moduleRegistered;
        // The current time for the validity badges; empty: the system clock.
        Clock now;
    };

    // How often the badges and the registration are looked at again without a card event.
    static constexpr std::chrono::minutes refreshInterval{1};

    // Throws std::invalid_argument without `openUrl`.
    PanelModel(monitor::CardMonitor& monitor, Services services, QObject* parent = nullptr);

    QString title() const { return QString::fromStdString(presentation_.title); }
    QString detail() const { return QString::fromStdString(presentation_.detail); }
    QString symbol() const { return QString::fromStdString(presentation_.symbol); }
    QString colourRole() const { return QString::fromLatin1(colourRoleName(presentation_.colour)); }
    bool cardUsable() const { return usable_; }
    bool showsDetail() const { return !usable_; }
    bool insertHint() const { return insertHint_; }
    bool showsCard() const { return showsCard_; }
    bool canSave() const { return monitor_.holder().has_value(); }
    QVariantList certificates() const { return certificates_; }
    bool hasCertificates() const { return !certificates_.isEmpty(); }
    QString smartBoxHint() const;
    QVariantList portals() const;
    QString page() const { return page_; }
    QString version() const { return version_; }

    // Opens the portal at `index` of `portals`; an index outside the list does nothing.
    Q_INVOKABLE void openPortal(int index) const;
    // Shows "main", "help" or "changePIN"; any other name does nothing.
    Q_INVOKABLE void showPage(const QString& page);
    // Looks at the time and the registration again (the model does so every `refreshInterval`).
    Q_INVOKABLE void refresh();

signals:
    void statusChanged();
    void canSaveChanged();
    void certificatesChanged();
    void smartBoxChanged();
    void pageChanged();

private:
    void updateStatus();
    void updateCertificates();
    void monitorStatusChanged();

    monitor::CardMonitor& monitor_;
    const Services services_;
    const QString version_;
    StatusPresentation presentation_;
    bool usable_ = false;
    bool insertHint_ = false;
    bool showsCard_ = false;
    QVariantList certificates_;
    QString page_ = QStringLiteral("main");
    QTimer refreshTimer_;
};

}  // namespace lumid::ui::panel
