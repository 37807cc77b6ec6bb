#!/usr/bin/env bash
# Builds the libFuzzer harnesses of fuzz/ with clang (AddressSanitizer, UBSan) and runs them all
# at once, each for SECONDS (default 60), starting from its seed corpus in fuzz/corpus/<name>/.
# Fails when any harness finds a crash, a leak, a hang or a broken property; the input that did it
# is kept in build-fuzz/findings/. Prints the runs each harness made.
#   scripts/fuzz.sh [SECONDS]
source "$(dirname "$0")/common.sh"

seconds=${1:-60}
dir="$ROOT/build-fuzz"
install_packages "${PACKAGES[@]}" clang-14 libclang-rt-14-dev llvm-14
build "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 -DLUMATRAK_FUZZ=ON \
    -DLUMATRAK_BUILD_TESTS=OFF -DLUMATRAK_BUILD_BENCH=OFF -- fuzzers

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1
export LSAN_OPTIONS="suppressions=$ROOT/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export ASAN_SYMBOLIZER_PATH=/usr/bin/llvm-symbolizer-14

mkdir -p "$dir/findings" "$dir/logs"
names=()
pids=()
for seeds in "$ROOT"/fuzz/corpus/*/; do
    name=$(basename "$seeds")
    work="$dir/corpus/$name"
    mkdir -p "$work"
    # New inputs go to the working corpus; the seeds in the repository stay as they are.
    "$dir/fuzz/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$dir/findings/$name-" "$work" "$seeds" >"$dir/logs/$name.log" 2>&1 &
    names+=("$name")
    pids+=($!)
done

failed=0
for i in "${!names[@]}"; do
    name=${names[$i]}
    if wait "${pids[$i]}"; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/logs/$name.log" | tail -n 1)
        echo "fuzz: $name: ${runs:-?} runs in ${seconds} s, nothing found"
    else
        failed=1
        echo "fuzz: $name FOUND A FAULT; its log:" >&2
        tail -n 60 "$dir/logs/$name.log" >&2
    fi
done
[ "$failed" -eq 0 ] && echo "fuzz: ${#names[@]} passed, 0 failed"
exit "$failed"
