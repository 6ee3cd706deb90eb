#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (in build-fuzz) and runs each for SECONDS (default 60),
# two at a time. Exits non-zero when any target found a crash, a leak, a timeout or an out-of-memory;
# its reproducer is left in build-fuzz/findings/<target>/ and its log in build-fuzz/logs/<target>.log.
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

seconds=${1:-60}
shift $(($# > 0 ? 1 : 0))
fuzz_build=${LUMID_FUZZ_BUILD:-$LUMID_ROOT/build-fuzz}
fuzz_source=$LUMID_ROOT/fuzz

# The longest input worth trying per target: a little above the largest thing the parser meets.
declare -A max_len=(
    [identity_records]=4096 [pkcs15_entry]=512 [key_description]=512 [certificate_file]=8192
    [card_answers]=16384 [der]=8192 [smartbox_message]=4096 [smartbox_session]=8192
    [xml_signer]=8192 [vpcd]=4096 [pkcs11_calls]=4096 [pdf_signer]=8192
)
declare -A dictionary=(
    [smartbox_message]=smartbox.dict [smartbox_session]=smartbox.dict [xml_signer]=xml.dict
)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${!max_len[@]}")

# clang and its libFuzzer runtime come with the tests' packages.
install_packages "${LUMID_TEST_PACKAGES[@]}"
cmake -S "$LUMID_ROOT" -B "$fuzz_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DLUMID_FUZZ=ON -DLUMID_BUILD_TESTS=OFF -DLUMID_BUILD_BENCH=OFF >/dev/null
cmake --build "$fuzz_build" -j "$(nproc)" --target "${targets[@]/#/fuzz_}" >&2

run_target() {
    local target=$1
    local corpus=$fuzz_build/corpus/$target findings=$fuzz_build/findings/$target
    mkdir -p "$corpus" "$findings" "$fuzz_build/logs"
    local options=(-max_total_time="$seconds" -max_len="${max_len[$target]}" -timeout=10 -rss_limit_mb=2048
                   -malloc_limit_mb=1024 -print_final_stats=1 -artifact_prefix="$findings/")
    [ -n "${dictionary[$target]:-}" ] && options+=(-dict="$fuzz_source/dictionaries/${dictionary[$target]}")
    # New inputs go to the build tree's corpus; the seeds and regression inputs are read only.
    local inputs=("$corpus" "$fuzz_source/corpus/$target")
    [ -d "$fuzz_source/regressions/$target" ] && inputs+=("$fuzz_source/regressions/$target")
    if "$fuzz_build/fuzz/fuzz_$target" "${options[@]}" "${inputs[@]}" >"$fuzz_build/logs/$target.log" 2>&1; then
        echo "$target: $(grep -E '^#[0-9]+.*DONE' "$fuzz_build/logs/$target.log" | tail -1)"
    else
        echo "$target: FAULT, see $fuzz_build/logs/$target.log and $findings" >&2
        return 1
    fi
}

# Two at a time: the machines this runs on have two cores.
failed=0
running=0
for target in "${targets[@]}"; do
    if [ "$running" -ge 2 ]; then
        wait -n || failed=1
        running=$((running - 1))
    fi
    run_target "$target" &
    running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
    wait -n || failed=1
    running=$((running - 1))
done
exit "$failed"
