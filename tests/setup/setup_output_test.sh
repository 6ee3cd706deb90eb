#!/usr/bin/env bash
# The setup steps shared by run.sh and test.sh keep standard output for the command's own result:
# the package manager's chatter on a first run goes to standard error.
set -euo pipefail
common_sh=$1
stubs=$(mktemp -d)
trap 'rm -rf "$stubs"' EXIT

# Every package looks missing, and the package manager talks on standard output as apt-get does.
cat >"$stubs/dpkg-query" <<'STUB'
#!/bin/sh
exit 1
STUB
cat >"$stubs/apt-get" <<'STUB'
#!/bin/sh
echo "apt-get $*"
STUB
cat >"$stubs/sudo" <<'STUB'
#!/bin/sh
exec "$@"
STUB
cat >"$stubs/pidof" <<'STUB'
#!/bin/sh
exit 1
STUB
chmod +x "$stubs"/*

out=$(PATH="$stubs:$PATH" bash -c 'source "$1" && install_packages' _ "$common_sh" 2>"$stubs/err")
if [ -n "$out" ]; then
    echo "standard output is not empty:" >&2
    printf '%s\n' "$out" >&2
    exit 1
fi
grep -q '^apt-get update' "$stubs/err" || { echo "apt-get update was not run or its output was lost" >&2; exit 1; }
grep -q '^apt-get install' "$stubs/err" || { echo "apt-get install was not run or its output was lost" >&2; exit 1; }
echo "setup output goes to standard error"
