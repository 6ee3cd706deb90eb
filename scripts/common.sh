# Shared by run.sh and test.sh: install what Lumid needs on Debian 12, build it, start pcscd.
set -euo pipefail

LUMID_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
LUMID_BUILD=${LUMID_BUILD:-$LUMID_ROOT/build}
LUMID_BUILD_OPTIONS=(-DLUMID_BUILD_TESTS=ON -DLUMID_BUILD_BENCH=ON)

as_root() {
    if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

# What building and running Lumid need (scripts/run.sh), all from Debian's packages: the compiler and
# libraries, pcscd with the virtual reader for the virtual card, p11-kit and NSS's tools for offering the
# module to browsers, the QML modules the app loads and the report's fonts.
LUMID_PACKAGES=(
    build-essential cmake ninja-build pkg-config openssl
    libpcsclite-dev pcscd vsmartcard-vpcd
    libssl-dev zlib1g-dev nlohmann-json3-dev libxml2-dev libboost-dev libp11-kit-dev p11-kit
    libnss3-tools libnss3-dev qt6-base-dev libheif-dev libicu-dev
    qt6-declarative-dev qt6-svg-dev qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-templates
    qml6-module-qtquick-layouts qml6-module-qtquick-shapes qml6-module-qtquick-window qml6-module-qtqml-workerscript
    qml6-module-qt5compat-graphicaleffects qml6-module-qtquick-dialogs
    qml6-module-qt-labs-folderlistmodel fonts-liberation fontconfig
    libqpdf-dev libcurl4-openssl-dev libharfbuzz-dev fonts-dejavu-core
)

# What building and checking the Debian package need on top (scripts/package.sh and the package test).
LUMID_PACKAGING_PACKAGES=(appstream groff-base dpkg-dev file lintian desktop-file-utils)

# What only the tests need on top (scripts/test.sh): the test and benchmark libraries, the programs that
# use the card through the module or check what Lumid writes, a browser, a virtual display with a tray
# host, and the compiler of the sanitizer and fuzz builds.
LUMID_TEST_PACKAGES=(
    libgtest-dev libgmock-dev libbenchmark-dev
    pcsc-tools xmlsec1 chromium opensc gnutls-bin sqlite3 openjdk-17-jdk-headless openssh-client openssh-server
    poppler-utils qpdf dbus-daemon xvfb trayer xdotool clang libclang-rt-14-dev
    "${LUMID_PACKAGING_PACKAGES[@]}"
)

# Installs LUMID_PACKAGES and the packages given as arguments that are missing.
install_packages() {
    local missing=()
    for package in "${LUMID_PACKAGES[@]}" "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}" >&2
    # Standard output belongs to the command that called the setup (run.sh prints the card's JSON).
    as_root apt-get update -q >&2
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
    # A pcscd that started before the virtual reader driver was installed does not know it.
    if printf '%s\n' "${missing[@]}" | grep -qx vsmartcard-vpcd && pidof pcscd >/dev/null; then
        restart_pcscd
    fi
}

# Debian's compiler and linker flags with every hardening feature this Debian has (stack protector,
# _FORTIFY_SOURCE, format checks, full RELRO with immediate binding, PIE), as CMake settings in
# LUMID_HARDENING_FLAGS: the package and the test build both use them, so the tests run code built the
# way it is shipped. CMake does not read CPPFLAGS, so the preprocessor's flags go with the compiler's.
# Arguments are further DEB_BUILD_MAINT_OPTIONS. Source paths are mapped relative to the source tree.
hardening_flags() {
    local -x DEB_BUILD_MAINT_OPTIONS="hardening=+all $*"
    local compile link
    compile=$(cd "$LUMID_ROOT" && echo "$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)")
    link=$(dpkg-buildflags --get LDFLAGS)
    LUMID_HARDENING_FLAGS=(-DCMAKE_CXX_FLAGS="$compile" -DCMAKE_EXE_LINKER_FLAGS="$link"
                           -DCMAKE_SHARED_LINKER_FLAGS="$link" -DCMAKE_MODULE_LINKER_FLAGS="$link")
}

# Builds the given targets (all when none are named); progress goes to stderr so that a command's
# own output stays clean. LUMID_BUILD_OPTIONS holds further CMake settings (run.sh leaves the tests and
# benchmarks out, whose libraries only the test command installs).
build_lumid() {
    # Installed under /usr like the package, so the tests can package this tree and check what it ships.
    # Optimised like the package but without debug information: it changes no generated code and costs
    # a third of the compile time; the sanitizer build (scripts/sanitizers.sh) is the one to debug.
    hardening_flags reproducible=-fixfilepath,-fixdebugpath
    cmake -S "$LUMID_ROOT" -B "$LUMID_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
          -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG -g0" \
          "${LUMID_HARDENING_FLAGS[@]}" "${LUMID_BUILD_OPTIONS[@]}" >/dev/null
    local targets=()
    [ $# -gt 0 ] && targets=(--target "$@")
    cmake --build "$LUMID_BUILD" -j "$(nproc)" "${targets[@]}" >&2
}

has_systemd() { [ -d /run/systemd/system ]; }

restart_pcscd() {
    if has_systemd; then
        as_root systemctl restart pcscd.socket pcscd.service >&2 || true
    else
        as_root pkill -x pcscd || true
        while pidof pcscd >/dev/null; do sleep 0.1; done
        as_root pcscd
    fi
}

# pcscd must answer before anything talks to a reader.
start_pcscd() {
    if has_systemd; then
        as_root systemctl enable --now pcscd.socket >/dev/null 2>&1 || true
    fi
    if ! pidof pcscd >/dev/null && ! has_systemd; then
        as_root pcscd
    fi
    for _ in $(seq 50); do
        timeout 2 "$LUMID_BUILD/cli/lumid-cli" readers >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    echo "pcscd does not answer" >&2
    return 1
}
