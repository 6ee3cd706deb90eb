#pragma once

#include <functional>

#include <QDateTime>
#include <QImage>
#include <QString>

#include "lumid/monitor/CardHolder.hpp"

namespace lumid::report {

// The alert's message when the report was not saved; the error's own description is its explanation.
inline const QString notSavedMessage = QStringLiteral("PDF nije sačuvan");

// What the save needs of the desktop. Each is called on the main thread and may be modal.
struct ReportSaverPlatform {
    // Brings the app to the front and asks where to save, proposing `fileName`; an empty text when
    // the user cancels.
    std::function<QString(const QString& fileName)> askForLocation;
    // Opens the written file in the default PDF viewer.
    std::function<void(const QString& path)> open;
    // A modal alert: `message` with `explanation` under it.
    std::function<void(const QString& message, const QString& explanation)> alert;
    // The printing date.
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
};

// Saves the report from the card picture: ask where, render, write atomically, open; an alert when
// rendering or writing fails. Nothing is kept from one save to the next. The app passes the monitor's
// holder, the image its read decoded (CardFaceModel.hpp's photoImage) and reportHolderName(certificates)
// (ReportFile.hpp), with the desktop's platform (DesktopReportPlatform.hpp).
class ReportSaver final {
public:
    explicit ReportSaver(ReportSaverPlatform platform);

    // `photo` may be null; `holderName` names the proposed file.
    void save(const monitor::CardHolder& holder, const QImage& photo, const QString& holderName) const;

private:
    ReportSaverPlatform platform_;
};

}  // namespace lumid::report
