#!/usr/bin/env bash
# Builds and runs the benchmarks (not part of CI). Usage:
#   scripts/run_benchmarks.sh [native|host|win32|win64|dotnet] [extra Google Benchmark flags]
# native (default): the bench preset, Debian's libbenchmark-dev, then the peak
#   heap of a 1 Mi-unit call, the packer per value (zelk_pack), then the
#   host-like loop (benchmarks/host_loop.py:
#   a fresh process per text, beside bare uncompress, the allocating floor and
#   the Python one-liner). host: the host-like loop alone, at its four sizes
#   and then in its dense sweep (a fresh process per text, six sizes an
#   octave from 20 units to 4 Ki and four to 4 Mi units, each row checked
#   against the targets), drawn into build/bench/host_loop_sweep.png, then
#   short values in bulk (benchmarks/short_bulk.py), the sweep and the bulk
#   on one processor.
#   win32/win64: the same benchmark programs cross built (Google Benchmark
#   from Debian's source package) and run under wine, the host-like loop
#   against its own floor, then where each text's call goes
#   (zelk_call_parts); needs the Windows build's toolchain files
#   (cmake/toolchain-mingw-*), or others named by ZELK_WIN32_TOOLCHAIN /
#   ZELK_WIN64_TOOLCHAIN.
# dotnet: the .NET package's bulk decode under mono (benchmarks/dotnet_bulk.cs,
#   bulk_decode.py's set of 1,000,000 values) against the C# one-liner, one
#   thread and every processor; extra arguments: the rounds (3).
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
    echo
    # The packer per value against zlib alone, on one processor.
    taskset -c "$(($(nproc) - 2))" build/bench/benchmarks/zelk_pack
    echo
    python3 benchmarks/host_loop.py build/bench/benchmarks/zelk_host_loop
    ;;
  host)
    scripts/install-deps.sh bench
    cmake --preset bench >/dev/null
    cmake --build --preset bench -j "$(nproc)" --target zelk_host_loop zelk_short_bulk zelkimport
    python3 benchmarks/host_loop.py build/bench/benchmarks/zelk_host_loop
    echo
    core=$(($(nproc) - 2))
    taskset -c "$core" /usr/bin/python3 benchmarks/host_loop.py \
      build/bench/benchmarks/zelk_host_loop --sweep --reps 1 --plot build/bench/host_loop_sweep.png
    echo
    taskset -c "$core" python3 benchmarks/short_bulk.py --zelkimport build/bench/programs/zelkimport
    ;;
  win32|win64)
    scripts/install-deps.sh all
    src=$(scripts/fetch-benchmark-source.sh)
    case "$run" in
      win32) toolchain=${ZELK_WIN32_TOOLCHAIN:-cmake/toolchain-mingw-i686.cmake} ;;
      win64) toolchain=${ZELK_WIN64_TOOLCHAIN:-cmake/toolchain-mingw-x86_64.cmake} ;;
    esac
    dir=build/bench-$run
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DZELK_WITH_TESTS=OFF \
      -DZELK_WITH_PROGRAMS=OFF -DZELK_WITH_BENCHMARKS=ON \
      -DZELK_BENCHMARK_SOURCE_DIR="$src" >/dev/null
    cmake --build "$dir" -j "$(nproc)" --target zelk_bench zelk_host_loop zelk_call_parts
    exe=$(find "$dir" -name zelk_bench.exe -print -quit)
    WINEDEBUG=-all wine "$exe" "${flags[@]}" "$@"
    echo
    WINEDEBUG=-all python3 benchmarks/host_loop.py --emulator wine \
      --parts "$(find "$dir" -name zelk_call_parts.exe -print -quit)" \
      "$(find "$dir" -name zelk_host_loop.exe -print -quit)"
    ;;
  dotnet)
    scripts/install-deps.sh dotnet
    cmake --preset dotnet >/dev/null
    cmake --build --preset dotnet -j "$(nproc)" --target ZelkImportCore zelk_dotnet_assembly
    dir=build/dotnet/bench
    mkdir -p "$dir"
    cp build/dotnet/dotnet/lib/ZelkImport.dll build/dotnet/dotnet/lib/ZelkImport.dll.config "$dir/"
    mcs -nologo -optimize+ -r:"$dir/ZelkImport.dll" -r:/usr/lib/mono/4.5/Facades/netstandard.dll \
      -r:System.IO.Compression.dll -out:"$dir/dotnet_bulk.exe" benchmarks/dotnet_bulk.cs
    data=$(python3 -c 'import sys; sys.path.insert(0, "benchmarks"); import bulk_decode;
print(bulk_decode.data_file(1000000))' | tail -n 1)
    LD_LIBRARY_PATH=$PWD/build/dotnet/core mono "$dir/dotnet_bulk.exe" "$data" "$@"
    ;;
  *) echo "usage: $0 [native|host|win32|win64|dotnet] [benchmark flags]" >&2; exit 2 ;;
esac
