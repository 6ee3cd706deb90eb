#pragma once

#include <memory>

#include <QFileDialog>
#include <QString>

#include "lumid/report/ReportSaver.hpp"

namespace lumid::report {

// The save dialogue for the report: a PDF file in the user's documents folder named `fileName`; new
// folders may be created and ".pdf" is added to a name typed without it.
std::unique_ptr<QFileDialog> makeReportSaveDialog(const QString& fileName);

// The desktop's save dialogue (the XDG portal's where Qt's platform theme uses it), the default PDF
// viewer through xdg-open, and a modal message box. Needs a QApplication.
ReportSaverPlatform desktopReportPlatform();

}  // namespace lumid::report
