/*
 * Runs one save from the dialogue to the opened file, ending early when the user cancels or when
 * rendering or writing fails.
 */
#include "lumid/report/ReportSaver.hpp"

#include <stdexcept>
#include <utility>

#include "lumid/report/ReportFile.hpp"
#include "lumid/report/ReportPage.hpp"

namespace lumid::report {

ReportSaver::ReportSaver(ReportSaverPlatform platform) : platform_(std::move(platform)) {
    // Checked up front, since calling an empty std::function would throw in the middle of a save.
    if (!platform_.askForLocation || !platform_.open || !platform_.alert || !platform_.now) {
        throw std::invalid_argument(
            "the report saver needs a save dialogue, an opener, an alert and a clock");
    }
}

void ReportSaver::save(const monitor::CardHolder& holder, const QImage& photo,
                       const QString& holderName) const {
    const QString path = platform_.askForLocation(proposedReportFileName(holderName));
    if (path.isEmpty()) return;
    try {
        // The page is rendered in full before writing starts, so a rendering error leaves an
        // existing file untouched.
        writeAtomically(path, renderReport(holder, photo, platform_.now()));
    } catch (const ReportError& error) {
        platform_.alert(notSavedMessage, error.description());
        return;
    }
    platform_.open(path);
}

}  // namespace lumid::report
