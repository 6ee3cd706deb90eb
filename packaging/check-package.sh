#!/usr/bin/env bash
# Builds the Debian package into a temporary folder (scripts/package.sh, with its arguments: none for the
# Release build, --from-build DIR for a built tree) and checks it: the paths it installs are exactly those
# of packaging/package-files.txt, it depends on pcscd, every program and library in it carries the
# hardening (PIE, full RELRO, immediate binding, no executable stack, fortified C calls), and lintian
# finds no error.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "check-package: $*" >&2; exit 1; }

package=$("$root/scripts/package.sh" "$@" "$work")
# Paths only, without the leading "." and without the folders that only hold others.
dpkg-deb -c "$package" | awk '{ print $6 }' | sed 's|^\./|/|; s|/$||' | grep -v '^$' | sort > "$work/actual"
grep -v '^#' "$root/packaging/package-files.txt" | sort > "$work/expected"
diff -u "$work/expected" "$work/actual" ||
    fail "the package's files differ from packaging/package-files.txt (- expected, + built)"

depends=$(dpkg-deb -f "$package" Depends)
tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/ .*//' | grep -qx pcscd || fail "Depends does not name pcscd: $depends"

dpkg-deb -x "$package" "$work/contents"
elf_files=0
while IFS= read -r file; do
    file -b "$file" | grep -q '^ELF' || continue
    elf_files=$((elf_files + 1))
    name=${file#"$work/contents"}
    headers=$(readelf -W -h -l -d "$file")
    grep -q 'Type: *DYN' <<<"$headers" || fail "$name is not position independent"
    grep -q 'GNU_RELRO' <<<"$headers" || fail "$name has no RELRO segment"
    grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$headers" || fail "$name does not bind immediately"
    if grep -E 'GNU_STACK.*RWE' <<<"$headers"; then fail "$name has an executable stack"; fi
    # _FORTIFY_SOURCE turns the C library calls it can bound into their checked __*_chk forms.
    imports=$(nm -D --undefined-only "$file")
    grep -q '_chk@' <<<"$imports" || fail "$name calls no checked (fortified) C function"
done < <(find "$work/contents" -type f)
[ "$elf_files" -gt 0 ] || fail "no programs in the package"

# Errors fail the check; warnings and notes are listed (none are expected, docs/building.md).
lintian --fail-on error --tag-display-limit 0 "$package" >&2 || fail "lintian reports errors"

echo "check-package: $(wc -l < "$work/actual") paths as expected, $elf_files hardened programs and libraries;" \
     "Depends: $depends"
