#include "DesktopReportPlatform.hpp"

#include <QDesktopServices>
#include <QMessageBox>
#include <QStandardPaths>
#include <QUrl>

namespace lumid::report {

std::unique_ptr<QFileDialog> makeReportSaveDialog(const QString& fileName) {
    auto dialog = std::make_unique<QFileDialog>();
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(QStringLiteral("PDF (*.pdf)"));
    dialog->setDefaultSuffix(QStringLiteral("pdf"));
    dialog->setDirectory(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    dialog->selectFile(fileName);
    return dialog;
}

ReportSaverPlatform desktopReportPlatform() {
    ReportSaverPlatform platform;
    platform.askForLocation = [](const QString& fileName) {
        const auto dialog = makeReportSaveDialog(fileName);
        // A modal top-level window: shown and activated in front of other applications.
        if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return QString();
        return dialog->selectedFiles().constFirst();
    };
    platform.open = [](const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
    platform.alert = [](const QString& message, const QString& explanation) {
        QMessageBox box(QMessageBox::Warning, message, message, QMessageBox::Ok);
        box.setInformativeText(explanation);
        box.exec();
    };
    return platform;
}

}  // namespace lumid::report
