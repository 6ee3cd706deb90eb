#!/usr/bin/env bash
# Sets Lumid up on this machine and starts the desktop app with the card: a real reader when one is
# connected, otherwise the virtual card on the virtual reader. Without a display it reads the card and
# prints it as JSON instead.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_packages
# The tests' libraries are not installed here; a later scripts/test.sh turns the tests on again.
LUMID_BUILD_OPTIONS=(-DLUMID_BUILD_TESTS=OFF -DLUMID_BUILD_BENCH=OFF)
build_lumid lumid lumid-cli lumid-vcard lumid-pkcs11
start_pcscd

cli="$LUMID_BUILD/cli/lumid-cli"
app="$LUMID_BUILD/app/lumid"
has_display() { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }
has_display || echo "No display (DISPLAY and WAYLAND_DISPLAY are unset): printing the card as JSON instead of starting the app." >&2

real_reader=$("$cli" readers | grep -v '^Virtual PCD' | head -n 1 || true)
if [ -n "$real_reader" ]; then
    has_display && exec "$app" "$@"
    exec "$cli" read --tries --reader "$real_reader" "$@"
fi

echo "No real reader found: using the virtual card." >&2
vcard_log=$(mktemp)
"$LUMID_BUILD/sim/lumid-vcard" >"$vcard_log" 2>&1 </dev/null &
vcard=$!
trap 'kill $vcard 2>/dev/null; wait $vcard 2>/dev/null; rm -f "$vcard_log"' EXIT
for _ in $(seq 100); do
    grep -q '^inserted' "$vcard_log" && break
    kill -0 $vcard 2>/dev/null || { cat "$vcard_log" >&2; exit 1; }
    sleep 0.1
done
if has_display; then
    # The app follows the reader that holds a card, here the virtual one; it runs until "Zatvori Lumid".
    "$app" "$@"
else
    "$cli" read --tries --wait 10 --reader "Virtual PCD 00 00" "$@"
fi
