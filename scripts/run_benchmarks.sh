#!/usr/bin/env bash
# Builds and runs the benchmarks (not part of CI). Usage:
#   scripts/run_benchmarks.sh [native|win32|win64] [extra Google Benchmark flags]
# native (default): the bench preset, Debian's libbenchmark-dev, then the peak
#   heap of a 1 Mi-unit call. win32/win64: the same benchmark program cross
#   built against Google Benchmark from Debian's source package and run under
#   wine; needs the win32/win64 toolchain files (cmake/) of the Windows build.
# The summary at the end gives the ratios, from medians of interleaved
# repetitions.
set -euo pipefail
cd "$(dirname "$0")/.."

run=${1:-native}
[ $# -gt 0 ] && shift
flags=(--benchmark_repetitions=15 --benchmark_min_time=0.05
       --benchmark_enable_random_interleaving=true
       --benchmark_report_aggregates_only=true)

case "$run" in
  native)
    scripts/install-deps.sh bench
    cmake --preset bench >/dev/null
    cmake --build --preset bench -j "$(nproc)"
    build/bench/benchmarks/zelk_bench "${flags[@]}" "$@"
    echo
    build/bench/benchmarks/zelk_peak
    ;;
  win32|win64)
    scripts/install-deps.sh all
    src=$(scripts/fetch-benchmark-source.sh)
    toolchain=cmake/mingw-${run}.cmake
    [ "$run" = win32 ] && toolchain=${ZELK_WIN32_TOOLCHAIN:-cmake/toolchain-i686-w64-mingw32.cmake}
    [ "$run" = win64 ] && toolchain=${ZELK_WIN64_TOOLCHAIN:-cmake/toolchain-x86_64-w64-mingw32.cmake}
    dir=build/bench-$run
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DZELK_WITH_TESTS=OFF \
      -DZELK_WITH_PROGRAMS=OFF -DZELK_WITH_BENCHMARKS=ON \
      -DZELK_BENCHMARK_SOURCE_DIR="$src" >/dev/null
    cmake --build "$dir" -j "$(nproc)" --target zelk_bench
    WINEDEBUG=-all wine "$dir/benchmarks/zelk_bench.exe" "${flags[@]}" "$@"
    ;;
  *) echo "usage: $0 [native|win32|win64] [benchmark flags]" >&2; exit 2 ;;
esac
