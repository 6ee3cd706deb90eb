#!/usr/bin/env bash
# Installs what the tests need, builds everything, starts pcscd and runs every test.
# With --sanitize=address or --sanitize=thread, only the unit and in-process tests, instrumented, in a
# build tree of their own (see scripts/sanitizers.sh).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

if [[ "${1:-}" == --sanitize=* ]]; then
    source "$LUMID_ROOT/scripts/sanitizers.sh"
    install_packages "${LUMID_TEST_PACKAGES[@]}" "${LUMID_SANITIZER_PACKAGES[@]}"
    run_sanitized_tests "${1#--sanitize=}" "${@:2}"
    exit
fi

install_packages "${LUMID_TEST_PACKAGES[@]}"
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
