# The unit and in-process tests under sanitizers, in their own build tree (build-asan, build-tsan):
# `scripts/test.sh --sanitize=address` (AddressSanitizer with UndefinedBehaviorSanitizer) or
# `--sanitize=thread` (ThreadSanitizer). Sourced by test.sh after common.sh.

# Test folder and executable of every suite that runs without pcscd, a display or a browser. The
# end-to-end tests and the Qt Gui/Quick tests are left out: the first drive uninstrumented programs
# (pcscd, browsers, NSS tools) through the shared virtual reader, the second spend their time in
# uninstrumented Qt.
LUMID_SANITIZED_SUITES=(
    base:lumid_base_tests
    card:lumid_card_tests
    certinfo:lumid_certinfo_tests
    sim:lumid_sim_tests
    token:lumid_token_tests
    token_pkcs11:lumid_pkcs11_module_tests
    smartbox:lumid_smartbox_tests
    smartbox_card:lumid_smartbox_card_tests
    smartbox_server:lumid_smartbox_server_tests
    monitor:lumid_monitor_tests
    monitor_holder:lumid_monitor_holder_tests
    pin:lumid_pin_tests
    pades_appearance:lumid_pades_appearance_tests
)

# Not under TSan: the monitor hands its background reads' results over through Qt's event queue, whose
# locking happens inside the uninstrumented Qt library, so TSan reports every hand-over as a race.
LUMID_TSAN_LEFT_OUT=lumid_monitor_tests

# Clang: GCC 12 reports uninitialised members inside libstdc++'s own code once it is instrumented.
LUMID_SANITIZER_PACKAGES=(clang-14 libclang-rt-14-dev llvm-14)

run_sanitized_tests() {
    local sanitizer=$1 build
    shift
    case "$sanitizer" in
        address) build=$LUMID_ROOT/build-asan ;;
        thread) build=$LUMID_ROOT/build-tsan ;;
        *) echo "--sanitize takes address or thread, not '$sanitizer'" >&2; return 2 ;;
    esac
    local suites=() targets=() suite
    for suite in "${LUMID_SANITIZED_SUITES[@]}"; do
        [ "$sanitizer" = thread ] && [ "${suite#*:}" = "$LUMID_TSAN_LEFT_OUT" ] && continue
        suites+=("$suite")
        targets+=("${suite#*:}")
    done

    cmake -S "$LUMID_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++-14 \
          -DLUMID_SANITIZE="$sanitizer" -DLUMID_BUILD_BENCH=OFF >/dev/null
    cmake --build "$build" -j "$(nproc)" --target "${targets[@]}" >&2

    # A finding stops the program: leaks, overflows and undefined behaviour fail the run.
    export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1
    export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
    export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
    # Left out: the server run with every descriptor in use, where UBSan's type check cannot open the
    # pipe it probes memory with and reports intact shared_ptr control blocks as objects of the wrong type.
    # A --gtest_filter given to test.sh replaces this one.
    local filter=-DescriptorLimit.NewPagesAreGreetedAndTheListenerStays
    # Each executable runs once, in its test folder as under ctest: an instrumented process takes about a
    # second to start, so one process per case (ctest) would take ten times as long.
    local failed=() folder target
    for suite in "${suites[@]}"; do
        folder=${suite%%:*}
        target=${suite#*:}
        echo "== $target" >&2
        (cd "$build/tests/$folder" && GTEST_FILTER=$filter "./$target" --gtest_brief=1 "$@") || failed+=("$target")
    done
    [ ${#failed[@]} -eq 0 ] || { echo "Failed under the $sanitizer sanitizer: ${failed[*]}" >&2; return 1; }
}
