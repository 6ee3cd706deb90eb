#!/usr/bin/env bash
# Builds Lumid's Debian package: scripts/package.sh [--from-build BUILD_DIR] [OUTPUT_DIR]
# (OUTPUT_DIR defaults to the build tree). Configures a build tree of its own (LUMID_PACKAGE_BUILD,
# default build-package) with the prefix /usr, Debian's hardening flags, without tests and benchmarks,
# and lets CPack make the .deb. With LUMID_CA_DIR, LUMID_CA_ROOT_SHA256 and
# LUMID_CA_INTERMEDIATE_SHA256 in the environment the package is "lumid" with the authority's CA
# certificates; without them it is "lumid-test-ca", carrying the virtual card's test CA.
# --from-build packages a tree that is already built with the prefix /usr (the test build is) instead:
# the same install rules, in minutes less. Prints the package's path on stdout.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

build_dir=
if [ "${1:-}" = --from-build ]; then
    build_dir=$(realpath "$2")
    shift 2
    if ! grep -qx 'CMAKE_INSTALL_PREFIX:PATH=/usr' "$build_dir/CMakeCache.txt"; then
        echo "package.sh: $build_dir is not configured with CMAKE_INSTALL_PREFIX=/usr (scripts/test.sh's build is)" >&2
        exit 1
    fi
fi

# The build's packages, with dpkg-shlibdeps and file for CPack and the package checks' tools.
install_packages "${LUMID_PACKAGING_PACKAGES[@]}"

if [ -z "$build_dir" ]; then
    build_dir=${LUMID_PACKAGE_BUILD:-$LUMID_ROOT/build-package}
    ca_settings=(-DLUMID_INSTALL_TEST_CA=ON)
    if [ -n "${LUMID_CA_DIR:-}" ]; then
        ca_settings=(-DLUMID_CA_DIR="$LUMID_CA_DIR" -DLUMID_CA_ROOT_SHA256="${LUMID_CA_ROOT_SHA256:-}"
                     -DLUMID_CA_INTERMEDIATE_SHA256="${LUMID_CA_INTERMEDIATE_SHA256:-}" -DLUMID_INSTALL_TEST_CA=OFF)
    fi
    hardening_flags
    cmake -S "$LUMID_ROOT" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
          -DLUMID_BUILD_TESTS=OFF -DLUMID_BUILD_BENCH=OFF "${LUMID_HARDENING_FLAGS[@]}" "${ca_settings[@]}" >&2
    flock /tmp/lumid-build.lock cmake --build "$build_dir" >&2
fi
output_dir=$(realpath -m "${1:-$build_dir}")

rm -rf "$output_dir/_CPack"
mkdir -p "$output_dir"
# A package is the one install of the test CA that is asked for by its name (lumid-test-ca).
(cd "$build_dir" && LUMID_INSTALL_TEST_CA=ON flock /tmp/lumid-build.lock cpack -G DEB -B "$output_dir/_CPack" >&2)
package=$(find "$output_dir/_CPack" -maxdepth 1 -name '*.deb' | head -n 1)
[ -n "$package" ] || { echo "package.sh: CPack made no package" >&2; exit 1; }
mv -f "$package" "$output_dir/"
rm -rf "$output_dir/_CPack"
echo "$output_dir/$(basename "$package")"
