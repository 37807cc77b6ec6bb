#!/usr/bin/env bash
# Installs what the build needs, builds, and runs the whole test suite on a private X display.
#   scripts/test.sh              normal build in build/
#   scripts/test.sh --sanitize   AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/
#   scripts/test.sh --plain      the imaging tests with the kernels' plain forms only (no SIMD), in
#                                build-plain/: the forms a processor without SSE2 runs
source "$(dirname "$0")/common.sh"

dir="$ROOT/build"
options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ "${1:-}" = "--plain" ]; then
    install_packages "${PACKAGES[@]}"
    build "$ROOT/build-plain" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMATRAK_PLAIN_LOOPS=ON \
        -DLUMATRAK_BUILD_BENCH=OFF -- imaging_tests
    ctest --test-dir "$ROOT/build-plain" --output-on-failure -L '^imaging$' --no-tests=error
    exit
fi
if [ "${1:-}" = "--sanitize" ]; then
    dir="$ROOT/build-asan"
    options=(-DCMAKE_BUILD_TYPE=Debug -DLUMATRAK_SANITIZE=ON -DLUMATRAK_BUILD_BENCH=OFF)
    # Leaks are errors; only third-party ones listed in lsan.supp are forgiven.
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
    export LSAN_OPTIONS="suppressions=$ROOT/scripts/lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi

install_packages "${PACKAGES[@]}"
build "$dir" "${options[@]}"
trap stop_xvfb EXIT
start_xvfb
echo "Tests use X display $DISPLAY"
ctest --test-dir "$dir" --output-on-failure -j "${LUMATRAK_JOBS:-$(nproc)}" --timeout 600
