#!/usr/bin/env bash
# Installs what the tests need, builds everything, starts pcscd and runs every test.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_packages
build_lumid
start_pcscd
cd "$LUMID_BUILD"
# A missing pcscd fails the end-to-end tests instead of skipping them.
LUMID_E2E_REQUIRED=1 ctest --output-on-failure -j 2 "$@"
# Every fuzz target for a short while, in a clang build of its own (scripts/fuzz.sh); a fault fails
# the run. Only for the whole suite, not when the caller picks tests.
if [ $# -eq 0 ]; then
    "$LUMID_ROOT/scripts/fuzz.sh" "${LUMID_FUZZ_SECONDS:-10}"
fi
