#pragma once

#include <QString>

#include <optional>
#include <stdexcept>

#include "lumid/updates/Version.hpp"

namespace lumid::updates {

// What a Debian package file says it is: its control data's Package and Version fields.
struct PackageIdentity {
    QString name;
    QString version;  // as written, e.g. "0.2.0" or "0.2.0-1"
};

// A file that is not a readable Debian package; what() is a short Serbian description.
class PackageIdentityError final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads the Package and Version fields of the .deb at `file` with dpkg-deb (the reader dpkg itself
// installs with), run without a shell and for a few seconds at most.
PackageIdentity readPackageIdentity(const QString& file);

// The release number of a Debian version of this project's packages: the upstream part, with an
// optional Debian revision ("0.2.0-1") dropped. Absent for anything else, an epoch included.
std::optional<Version> releaseOfPackageVersion(const QString& debianVersion);

// The name this build's Debian package has; an update must be a package of that name.
QString packageName();

}  // namespace lumid::updates
