#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>

#include "lumid/monitor/PDFSigning.hpp"
#include "lumid/ui/panel/SigningPresentation.hpp"

namespace lumid::ui::panel {

// What the panel shows of PDF signing and what it asks of it: the gear menu's item and why it is off,
// the notice with its progress and outcome, documents chosen or dropped, and the signed copy's folder.
// Lives on the main thread beside the signing controller, which outlives it.
class SigningModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool available READ available NOTIFY availabilityChanged)
    // Why the card cannot sign now; empty when it can.
    Q_PROPERTY(QString unavailableReason READ unavailableReason NOTIFY availabilityChanged)
    // "idle", "askingPIN", "signing", "done", "refused" or "failed".
    Q_PROPERTY(QString state READ state NOTIFY stateChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    Q_PROPERTY(QString title READ title NOTIFY stateChanged)
    Q_PROPERTY(QString detail READ detail NOTIFY stateChanged)
    Q_PROPERTY(QString symbol READ symbol NOTIFY stateChanged)
    Q_PROPERTY(QString colourRole READ colourRole NOTIFY stateChanged)
    Q_PROPERTY(bool showsProgress READ showsProgress NOTIFY stateChanged)
    // 0 to 1; -1 while the document's size is not known.
    Q_PROPERTY(double progress READ progress NOTIFY stateChanged)
    Q_PROPERTY(bool canReveal READ canReveal NOTIFY stateChanged)

public:
    // `showInFolder` shows a file in its folder in the file manager. Throws std::invalid_argument without it.
    SigningModel(monitor::PDFSigning& signing, std::function<void(const QString&)> showInFolder,
                 QObject* parent = nullptr);

    bool available() const { return unavailableReason_.isEmpty(); }
    QString unavailableReason() const { return unavailableReason_; }
    QString state() const;
    bool busy() const { return signing_.busy(); }
    QString title() const { return presentation_.title; }
    QString detail() const { return presentation_.detail; }
    QString symbol() const { return presentation_.symbol; }
    QString colourRole() const { return QString::fromLatin1(colourRoleName(presentation_.colour)); }
    bool showsProgress() const { return presentation_.showsProgress; }
    double progress() const { return signingProgress(signing_.state()); }
    bool canReveal() const { return presentation_.canReveal; }

    // Signs the document at `url` (the file dialog's choice); a document that is not a local file is
    // refused.
    Q_INVOKABLE void signFile(const QUrl& url);
    // Signs what was dropped on the panel: the first document, as one is signed at a time.
    Q_INVOKABLE void signDropped(const QList<QUrl>& urls);
    // Shows the signed copy in its folder.
    Q_INVOKABLE void reveal() const;
    Q_INVOKABLE void dismiss();
    // Looks at the card's certificates again: the clock may have passed a validity's end.
    Q_INVOKABLE void refresh();

signals:
    void availabilityChanged();
    void stateChanged();

private:
    void updateState();

    monitor::PDFSigning& signing_;
    const std::function<void(const QString&)> showInFolder_;
    QString unavailableReason_;
    SigningPresentation presentation_;
};

}  // namespace lumid::ui::panel
