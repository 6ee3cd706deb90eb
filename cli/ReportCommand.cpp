#include "ReportCommand.hpp"

#include <iostream>
#include <vector>

#include <QDateTime>
#include <QGuiApplication>

#include "CliError.hpp"
#include "lumid/card/SerbianIDCard.hpp"
#include "lumid/monitor/CardHolder.hpp"
#include "lumid/report/ReportFile.hpp"
#include "lumid/report/ReportPage.hpp"
#include "lumid/report/ReportSaver.hpp"

namespace lumid::cli {

namespace {

// Qt's notes about the environment (no runtime directory, no session) are not the command's output;
// only its real failures reach stderr.
void quietQtMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg) std::cerr << message.toStdString() << '\n';
}

// The identity files and the photo: all the page needs, in one card session.
card::EIDFiles readIdentityFiles(const CardChoice& choice) {
    CardAccess access = openCard(choice);
    card::SerbianIDCard idCard(*access.card);
    return access.card->withSession([&] { return idCard.readEIDFiles(); });
}

}  // namespace

int runReport(const CardChoice& choice, const std::string& outPath) {
    if (outPath.empty()) throw CliError(ExitStatus::usage, "Uz --out navedi putanju PDF datoteke");
    // Fonts need a Gui application; the command shows no window and needs no display.
    qInstallMessageHandler(quietQtMessages);
    int argc = 3;
    char programName[] = "lumid-cli";
    char platformOption[] = "-platform";
    char platformName[] = "offscreen";
    char* argv[] = {programName, platformOption, platformName, nullptr};
    const QGuiApplication app(argc, argv);

    const card::EIDFiles files = readIdentityFiles(choice);
    const QString path = QString::fromStdString(outPath);
    try {
        report::writeAtomically(
            path, report::renderReport(monitor::CardHolder(files), report::photoImage(files.photo),
                                       QDateTime::currentDateTime()));
    } catch (const report::ReportError& error) {
        throw CliError(ExitStatus::report,
                       report::notSavedMessage.toStdString() + ": " + error.description().toStdString());
    }
    std::cout << outPath << '\n';
    return 0;
}

}  // namespace lumid::cli
