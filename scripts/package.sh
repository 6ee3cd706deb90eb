#!/usr/bin/env bash
# Builds Lumid's Debian package: scripts/package.sh [OUTPUT_DIR] (default: the package build tree).
# Configures a build tree of its own (LUMID_PACKAGE_BUILD, default build-package) with the prefix /usr,
# without tests and benchmarks, and lets CPack make the .deb. With LUMID_CA_DIR,
# LUMID_CA_ROOT_SHA256 and LUMID_CA_INTERMEDIATE_SHA256 in the environment the package is "lumid" with
# the authority's CA certificates; without them it is "lumid-test-ca", carrying the virtual card's test
# CA. Prints the package's path on stdout.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

build_dir=${LUMID_PACKAGE_BUILD:-$LUMID_ROOT/build-package}
output_dir=$(realpath -m "${1:-$build_dir}")

# The build's packages, with dpkg-shlibdeps and file for CPack (all in LUMID_PACKAGES).
install_packages

ca_settings=(-DLUMID_INSTALL_TEST_CA=ON)
if [ -n "${LUMID_CA_DIR:-}" ]; then
    ca_settings=(-DLUMID_CA_DIR="$LUMID_CA_DIR" -DLUMID_CA_ROOT_SHA256="${LUMID_CA_ROOT_SHA256:-}"
                 -DLUMID_CA_INTERMEDIATE_SHA256="${LUMID_CA_INTERMEDIATE_SHA256:-}" -DLUMID_INSTALL_TEST_CA=OFF)
fi

cmake -S "$LUMID_ROOT" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
      -DLUMID_BUILD_TESTS=OFF -DLUMID_BUILD_BENCH=OFF "${ca_settings[@]}" >&2
flock /tmp/lumid-build.lock cmake --build "$build_dir" >&2
rm -rf "$output_dir/_CPack"
mkdir -p "$output_dir"
(cd "$build_dir" && cpack -G DEB -B "$output_dir/_CPack" >&2)
package=$(find "$output_dir/_CPack" -maxdepth 1 -name '*.deb' | head -n 1)
[ -n "$package" ] || { echo "package.sh: CPack made no package" >&2; exit 1; }
mv -f "$package" "$output_dir/"
rm -rf "$output_dir/_CPack"
echo "$output_dir/$(basename "$package")"
