#!/usr/bin/env bash
# Builds the Debian package into a temporary folder (scripts/package.sh, reusing its build tree) and
# checks it: the paths it installs are exactly those of packaging/package-files.txt, and it depends
# on pcscd.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

package=$("$root/scripts/package.sh" "$work")
# Paths only, without the leading "." and without the folders that only hold others.
dpkg-deb -c "$package" | awk '{ print $6 }' | sed 's|^\./|/|; s|/$||' | grep -v '^$' | sort > "$work/actual"
grep -v '^#' "$root/packaging/package-files.txt" | sort > "$work/expected"
if ! diff -u "$work/expected" "$work/actual"; then
    echo "check-package: the package's files differ from packaging/package-files.txt (- expected, + built)" >&2
    exit 1
fi
depends=$(dpkg-deb -f "$package" Depends)
if ! tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/ .*//' | grep -qx pcscd; then
    echo "check-package: Depends does not name pcscd: $depends" >&2
    exit 1
fi
echo "check-package: $(wc -l < "$work/actual") paths as expected; Depends: $depends"
