#!/usr/bin/env bash
# Builds the benchmarks (Release) and runs them beside their comparisons on a private X display
# (no window manager): OpenCV for scaling and encoding; ffmpeg's x11grab and the minimal program
# (bench/minimal) for automatic mode's whole pipeline, with the real main window on the X server,
# and for the time from a change in the mirrored window to the LCD; a bare Qt Widgets window for
# the start-up.
#   scripts/bench.sh [benchmark options, e.g. --benchmark_filter=Versus]
# The options go to the Google Benchmark programs; bench_startup takes none of them.
source "$(dirname "$0")/common.sh"

# Only the benchmarks need these: OpenCV to compare against, ffmpeg to run beside the pipeline,
# chromium as a real window to mirror.
install_packages "${PACKAGES[@]}" libopencv-dev ffmpeg chromium
dir="$ROOT/build-release"
build "$dir" -DCMAKE_BUILD_TYPE=Release -- bench_imaging bench_capture bench_pipeline minimal_pipeline \
    bench_startup bench_lcd_latency
trap stop_xvfb EXIT
start_xvfb 2600x1500x24
# The X server's own CPU for each side of the pipeline comparison.
export LUMATRAK_BENCH_XSERVER_PID=$XVFB_PID
"$dir/bench/startup/bench_startup"
"$dir/bench/imaging/bench_imaging" "$@"
"$dir/bench/capture/bench_capture" "$@"
"$dir/bench/pipeline/bench_pipeline" --benchmark_counters_tabular=true "$@"
"$dir/bench/pipeline/bench_lcd_latency" --benchmark_counters_tabular=true "$@"
