#!/usr/bin/env bash
# Installs a Lumid package into a fresh Debian 12 chroot and removes it again: apt pulls in the
# dependencies, lumid-cli runs, p11-kit lists the module, and `apt purge` leaves no file of the package
# behind. Run as root, by hand (not in CI):
#   scripts/check-package-chroot.sh PACKAGE.deb [CHROOT_DIR]
# CHROOT_DIR (default /work/chroot-bookworm/root) is made with debootstrap's minbase variant when it
# does not exist yet; each run starts from a copy of it, which is removed at the end.
set -euo pipefail
export LC_ALL=C

package=$(realpath "$1")
base=${2:-/work/chroot-bookworm/root}
name=$(dpkg-deb -f "$package" Package)

if [ ! -d "$base" ]; then
    command -v debootstrap >/dev/null || apt-get install -y -q debootstrap
    debootstrap --variant=minbase bookworm "$base" http://deb.debian.org/debian
    printf 'deb http://deb.debian.org/debian bookworm main\ndeb http://deb.debian.org/debian bookworm-updates main\ndeb http://deb.debian.org/debian-security bookworm-security main\n' \
        > "$base/etc/apt/sources.list"
    # No services start inside the chroot.
    printf '#!/bin/sh\nexit 101\n' > "$base/usr/sbin/policy-rc.d"
    chmod +x "$base/usr/sbin/policy-rc.d"
fi

root=$(mktemp -d /var/tmp/lumid-chroot.XXXXXX)
cleanup() {
    umount "$root/proc" 2>/dev/null || true
    rm -rf "$root"
}
trap cleanup EXIT
cp -a "$base/." "$root/"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"
cp "$package" "$root/tmp/"
in_root() { chroot "$root" env DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 "$@"; }
# Every file and folder except the ones apt and dpkg keep for themselves.
snapshot() {
    in_root find / -xdev \( -path /proc -o -path /tmp -o -path /var/cache -o -path /var/lib/apt \
        -o -path /var/lib/dpkg -o -path /var/log \) -prune -o -print | sort
}

in_root apt-get update -q
echo "== apt install ./$(basename "$package")"
in_root apt-get install -y -q --no-install-recommends "/tmp/$(basename "$package")"
echo "== lumid-cli --help"
in_root lumid-cli --help
echo "== p11-kit list-modules"
in_root p11-kit list-modules | tee "$root/tmp/modules"
grep -q '^lumid: ' "$root/tmp/modules"
in_root dpkg -L "$name" | sort > "$root/tmp/package-files"
snapshot > "$root/tmp/installed"
echo "== apt purge $name"
in_root apt-get purge -y -q "$name"
snapshot > "$root/tmp/purged"
# After the purge the system is the installed one without exactly the package's own files.
comm -23 "$root/tmp/installed" "$root/tmp/purged" > "$root/tmp/removed"
comm -13 "$root/tmp/installed" "$root/tmp/purged" > "$root/tmp/added"
left=$(comm -12 "$root/tmp/removed" "$root/tmp/package-files" | wc -l)
echo "removed by the purge: $(wc -l < "$root/tmp/removed") paths, $left of them the package's own"
if comm -23 "$root/tmp/removed" "$root/tmp/package-files" | grep .; then
    echo "the purge removed files that are not the package's (above)"; exit 1
fi
if [ -s "$root/tmp/added" ]; then echo "the purge made files:"; cat "$root/tmp/added"; exit 1; fi
# Folders dpkg shares with other packages (/usr, /usr/bin, ...) rightly stay.
if comm -23 "$root/tmp/package-files" "$root/tmp/removed" | while read -r path; do
       [ -d "$root$path" ] || echo "$path"; done | grep .; then
    echo "files of $name left behind (above)"; exit 1
fi
echo "== nothing of $name is left"
