/*
 * Builds minimal Debian packages by running dpkg-deb on a temporary directory tree, and keeps
 * their bytes in memory by name and version. A request for a package not yet kept writes a control
 * file and a filler file, packs them and reads the result back. A failed step throws
 * std::runtime_error.
 */
#include "DebianPackages.hpp"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <stdexcept>

#include "Process.hpp"

namespace {

// Makes the parent directories first, because QFile::open does not create them. A short write
// counts as a failure, just like a file that cannot be opened.
void write(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

QByteArray built(const QString& name, const QString& version) {
    // Removes the tree and the package file when the function returns, by which time readAll() has
    // copied the bytes out.
    const QTemporaryDir work;
    if (!work.isValid()) throw std::runtime_error("no directory for a test package");
    const QString root = work.filePath("root");
    write(root + "/DEBIAN/control", QStringLiteral("Package: %1\nVersion: %2\nArchitecture: all\n"
                                                   "Maintainer: Lumid <lumid@example.org>\n"
                                                   "Description: test package\n")
                                        .arg(name, version)
                                        .toUtf8());
    write(root + "/usr/share/doc/" + name + "/filler", QByteArray(70000, 'p'));
    const QString output = work.filePath("package.deb");
    // Uncompressed, so the package keeps its size.
    const lumid::ProcessResult result = lumid::runProcess(
        {"dpkg-deb", "--root-owner-group", "-Znone", "--build", root.toStdString(), output.toStdString()});
    if (result.exitStatus != 0) throw std::runtime_error("dpkg-deb --build failed: " + result.err);
    QFile package(output);
    if (!package.open(QIODevice::ReadOnly)) throw std::runtime_error("no test package");
    return package.readAll();
}

}  // namespace

const QByteArray& debianPackage(const QString& name, const QString& version) {
    static QMap<QString, QByteArray> packages;
    const QString key = name + ' ' + version;
    // A build that throws inserts nothing, so the next call tries again. Entries are not replaced
    // or removed, so a returned reference stays good while other packages are added.
    if (!packages.contains(key)) packages.insert(key, built(name, version));
    return packages[key];
}
