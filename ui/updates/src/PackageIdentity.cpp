#include "lumid/updates/PackageIdentity.hpp"

#include <QCoreApplication>
#include <QRegularExpression>

#include <chrono>
#include <string>

#include "Subprocess.hpp"

namespace lumid::updates {

namespace {

// Reading two fields from the first members of a local file; a reader still busy after this is stuck.
constexpr auto readerTimeout = std::chrono::seconds(10);
// Two short fields; more output than this is not what was asked for.
constexpr std::size_t maxFieldBytes = 1024;

// The reason the update dialogue gives for refusing the package.
[[noreturn]] void refuse(const char* what, const QString& detail = {}) {
    QString text = QCoreApplication::translate("PackageIdentity", what);
    if (!detail.isNull()) text = text.arg(detail);
    throw PackageIdentityError(text.toStdString());
}

}  // namespace

PackageIdentity readPackageIdentity(const QString& file) {
    monitor::SubprocessResult result;
    try {
        // "--" keeps a file name starting with a dash a file name.
        result = monitor::runSubprocess(
            {"dpkg-deb", "--field", "--", file.toStdString(), "Package", "Version"}, readerTimeout);
    } catch (const monitor::ProgramNotFound&) {
        refuse(
            QT_TRANSLATE_NOOP("PackageIdentity", "dpkg-deb nije instaliran, pa paket ne može da se proveri"));
    } catch (const std::runtime_error& error) {
        refuse(QT_TRANSLATE_NOOP("PackageIdentity", "dpkg-deb nije mogao da se pokrene (%1)"),
               QString::fromStdString(error.what()));
    }
    if (result.exitStatus != 0) refuse(QT_TRANSLATE_NOOP("PackageIdentity", "nije ispravan Debian paket"));
    if (result.out.size() > maxFieldBytes)
        refuse(QT_TRANSLATE_NOOP("PackageIdentity", "kontrolni podaci paketa nisu ispravni"));
    // "Package: name" and "Version: version", one per line, in the order asked for.
    static const QRegularExpression fields(
        QStringLiteral("\\APackage: ([^\\s]+)\\nVersion: ([^\\s]+)\\n\\z"));
    const QRegularExpressionMatch match = fields.match(QString::fromUtf8(result.out));
    if (!match.hasMatch()) refuse(QT_TRANSLATE_NOOP("PackageIdentity", "paket nema ime i verziju"));
    return PackageIdentity{match.captured(1), match.captured(2)};
}

std::optional<Version> releaseOfPackageVersion(const QString& debianVersion) {
    // Debian's revision characters; the upstream part must be a release number, so no epoch either.
    static const QRegularExpression version(QStringLiteral("\\A([0-9.]+)(?:-[A-Za-z0-9+.~]+)?\\z"));
    const QRegularExpressionMatch match = version.match(debianVersion);
    if (!match.hasMatch()) return std::nullopt;
    return Version::parse(match.capturedView(1));
}

QString packageName() {
    return QStringLiteral(LUMID_UPDATE_PACKAGE);
}

}  // namespace lumid::updates
