#pragma once

#include <QByteArray>
#include <QString>

// A small Debian package named `name` at `version`, built with dpkg-deb (the same tool the updater
// reads packages with) and kept for the test run. It carries 70000 bytes of filler, so a download of it
// takes several reads.
const QByteArray& debianPackage(const QString& name, const QString& version);
