/*
 * Keeps the login entry as a file on disk and holds no copy of its state: isEnabled reads the file
 * afresh at each call, and setEnabled writes or removes it. The constructor settles the path but
 * does not check the program; that waits until the entry is to be written, so switching off works
 * even with an unusable program path. Failures to find the user's directories or to change the
 * file reach the caller as LaunchAtLoginError.
 */
#include "lumid/ui/desktop/LaunchAtLogin.hpp"

#include <QFile>
#include <QSaveFile>
#include <QStringList>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include "lumid/monitor/ModuleRegistration.hpp"

namespace lumid::ui::desktop {
namespace fs = std::filesystem;

namespace {

constexpr const char* appId = LUMID_APP_ID;

QString pathText(const fs::path& path) {
    return QString::fromStdString(path.string());
}

QString failureAt(const QString& path, const QString& why) {
    return path + QStringLiteral(": ") + why;
}

QString failureAt(const fs::path& path, const std::error_code& error) {
    return failureAt(pathText(path), QString::fromStdString(error.message()));
}

// The characters the Desktop Entry rules reserve in an Exec argument: one of them quotes the whole argument.
bool isReserved(QChar c) {
    return QStringLiteral(" \t\n\"'\\><~|&;$*?#()`").contains(c);
}

// Works in two layers, argument quoting first and string escaping last, so that the second also
// doubles the backslashes the first added. `/opt/a$b` becomes `"/opt/a\$b"` and then
// `"/opt/a\\$b"`; `/opt/50%` needs no quotes and becomes `/opt/50%%`.
QString execValue(const QString& program) {
    QString argument;
    const bool quoted = std::any_of(program.begin(), program.end(), isReserved);
    for (const QChar c : program) {
        // Inside quotes these four need a backslash; a percent sign would start a field code.
        if (quoted && QStringLiteral("\"`$\\").contains(c)) argument += QLatin1Char('\\');
        argument += c == QLatin1Char('%') ? QStringLiteral("%%") : QString(c);
    }
    if (quoted) argument = QLatin1Char('"') + argument + QLatin1Char('"');
    // The key's value is a string, whose own escaping doubles each backslash once more.
    return argument.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
}

QString autostartEntry(const QString& program) {
    // Both values go in through one arg call: chained calls would search the inserted path too and
    // could replace a `%2` inside it.
    return QStringLiteral(
               "[Desktop Entry]\n"
               "Type=Application\n"
               "Name=Lumid\n"
               "Comment=Srpska lična karta: čitanje, sertifikati i potpisivanje\n"
               "Exec=%1\n"
               "Icon=%2\n"
               "Terminal=false\n"
               "NoDisplay=false\n"
               "X-GNOME-Autostart-enabled=true\n")
        .arg(execValue(program), QString::fromLatin1(appId));
}

// Why `program` cannot be started from an autostart entry, if it cannot.
std::optional<QString> programProblem(const QString& program) {
    if (!program.startsWith(QLatin1Char('/')))
        return QStringLiteral("putanja programa nije apsolutna: ") + program;
    // A newline in the path would end the Exec line and let the rest be read as another key.
    const bool hasControl = std::any_of(program.begin(), program.end(),
                                        [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
    if (hasControl) return QStringLiteral("putanja programa sadrži kontrolni znak");
    return std::nullopt;
}

QString userAutostartDirectory() {
    try {
        return pathText(monitor::UserLocations::fromEnvironment().configHome / "autostart");
    } catch (const std::exception& error) {
        throw LaunchAtLoginError(QString::fromLocal8Bit(error.what()));
    }
}

}  // namespace

LaunchAtLoginError::LaunchAtLoginError(const QString& reason)
    : std::runtime_error(reason.toStdString()), reason_(reason) {}

QString LaunchAtLoginError::userText() const {
    return QStringLiteral("Nije uspelo: ") + reason_;
}

LaunchAtLogin::LaunchAtLogin(QString program)
    : program_(std::move(program)),
      entryPath_(userAutostartDirectory() + QLatin1Char('/') + QString::fromLatin1(appId) +
                 QStringLiteral(".desktop")) {}

bool LaunchAtLogin::isEnabled() const {
    QFile file(entryPath_);
    std::error_code error;
    if (!fs::is_regular_file(entryPath_.toStdString(), error) || !file.open(QIODevice::ReadOnly))
        return false;
    // Keys before the first group header or in another group do not count.
    bool inMainGroup = false;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        const QString text = line.trimmed();
        if (text.startsWith(QLatin1Char('['))) {
            inMainGroup = text == QStringLiteral("[Desktop Entry]");
            continue;
        }
        const auto equals = text.indexOf(QLatin1Char('='));
        if (!inMainGroup || equals < 0) continue;
        const QString key = text.left(equals).trimmed();
        const QString value = text.mid(equals + 1).trimmed();
        // Either key alone switches the entry off, wherever it stands in the group; other values,
        // such as `Hidden=false`, change nothing.
        if (key == QStringLiteral("Hidden") && value == QStringLiteral("true")) return false;
        if (key == QStringLiteral("X-GNOME-Autostart-enabled") && value == QStringLiteral("false"))
            return false;
    }
    return true;
}

void LaunchAtLogin::setEnabled(bool enabled) {
    const fs::path entry = entryPath_.toStdString();
    std::error_code error;
    if (!enabled) {
        // Looks at the link itself, so a dangling symlink is still found and removed. An entry
        // already gone counts as done.
        if (fs::symlink_status(entry, error).type() == fs::file_type::not_found) return;
        // remove also returns false, without an error, when the file vanished since the check;
        // that is no failure.
        if (!fs::remove(entry, error) && error) throw LaunchAtLoginError(failureAt(entry, error));
        return;
    }
    if (const auto problem = programProblem(program_)) throw LaunchAtLoginError(*problem);
    fs::create_directories(entry.parent_path(), error);
    // create_directories returns false for a directory that already exists, so only the error code
    // tells a failure.
    if (error) throw LaunchAtLoginError(failureAt(entry.parent_path(), error));
    // Written beside the entry and renamed over it: the session never reads half an entry.
    QSaveFile file(entryPath_);
    // A failed open or write stops before commit, and QSaveFile then drops its temporary file,
    // leaving the old entry in place.
    if (!file.open(QIODevice::WriteOnly) || file.write(autostartEntry(program_).toUtf8()) < 0 ||
        !file.commit())
        throw LaunchAtLoginError(failureAt(entryPath_, file.errorString()));
}

}  // namespace lumid::ui::desktop
