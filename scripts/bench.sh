#!/usr/bin/env bash
# Builds the benchmarks (Release) and runs them beside their comparisons on a private X display:
# OpenCV for scaling and encoding, ffmpeg's x11grab for automatic mode's whole pipeline.
#   scripts/bench.sh [benchmark options, e.g. --benchmark_filter=Versus]
source "$(dirname "$0")/common.sh"

# Only the benchmarks need these: OpenCV to compare against, ffmpeg to run beside the pipeline.
install_packages "${PACKAGES[@]}" libopencv-dev ffmpeg
dir="$ROOT/build-release"
build "$dir" -DCMAKE_BUILD_TYPE=Release -- bench_imaging bench_capture bench_pipeline
trap stop_xvfb EXIT
start_xvfb 2600x1500x24
"$dir/bench/imaging/bench_imaging" "$@"
"$dir/bench/capture/bench_capture" "$@"
"$dir/bench/pipeline/bench_pipeline" "$@"
