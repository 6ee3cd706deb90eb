#!/usr/bin/env bash
# Sets Lumid up on this machine and reads the card: a real reader when one is connected, otherwise
# the virtual card on the virtual reader.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_packages
build_lumid lumid-cli lumid-vcard
start_pcscd

cli="$LUMID_BUILD/cli/lumid-cli"
real_reader=$("$cli" readers | grep -v '^Virtual PCD' | head -n 1 || true)
if [ -n "$real_reader" ]; then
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
"$cli" read --tries --wait 10 --reader "Virtual PCD 00 00" "$@"
