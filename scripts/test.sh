#!/usr/bin/env bash
# Installs what the tests need, builds everything, starts pcscd and runs every test.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_packages
build_lumid
start_pcscd
cd "$LUMID_BUILD"
# A missing pcscd fails the end-to-end tests instead of skipping them.
LUMID_E2E_REQUIRED=1 ctest --output-on-failure -j 2 "$@"
