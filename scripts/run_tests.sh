#!/usr/bin/env bash
# Builds every configuration and runs the whole test suite on each.
# Usage: scripts/run_tests.sh [RUN...]
#   native   the Linux library and host (gcc)
#   win32    ZelkImport.dll for 32-bit Windows, tests under wine
#   win64    the 64-bit DLL, tests under wine
#   arm64    the ARM64 Linux library and host (aarch64-linux-gnu), tests under
#            qemu-user
#   scalar   every front end on the plain kernels only (ZELK_WITH_SIMD=OFF)
#   node     the Node.js package (node/) and its tests, with zelkimport
#   web      the WebAssembly module and the decode page (the wasm preset), tested
#            in Node.js and headless Chromium beside the release build's zelkimport
#   package  scripts/package.sh (reusing the win32/win64 builds), then the .deb
#            packages installed for real (the arm64 ones checked as files) and
#            the Windows zip's hosts under wine
#            (tests/package/check_dist.sh; installs packages: root or sudo)
#   source   scripts/package.sh source, then the source release and the
#            Python source distribution built offline by a user who is not
#            root, with no apt-get, sudo or dpkg-source on PATH; a changed
#            libdeflate refused; a fresh clone built leaving /etc/apt as it
#            was, and npm install in its node/ (tests/package/check_source.sh;
#            root)
#   clang    the library, zelkimport and the GoogleTest suite built with clang,
#            warnings as errors; shellcheck over scripts/ and .ci/
#   asan     the whole suite with AddressSanitizer and UBSan (gcc)
#   tsan     the whole suite with ThreadSanitizer (gcc), threads test included
#   valgrind the native suite under valgrind memcheck
#   fuzz     each fuzz target under libFuzzer (clang) for FUZZ_SECONDS (60)
#   coverage line and region coverage of ZelkImport/ by the committed corpus
# With no RUN given, every run but coverage, in that order.
#
# A run with a workflow preset of its name (CMakePresets.json) is that
# workflow; what follows it here is only what a preset cannot say.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=("$@")
if [ ${#runs[@]} -eq 0 ]; then
  runs=(native win32 win64 arm64 scalar node web package source clang asan tsan valgrind fuzz)
fi

# What the runs need: native, node, web and arm64 each their own, any other
# run all.
needs=()
for r in "${runs[@]}"; do
  case "$r" in
    native|scalar) n=native ;;
    node|web|arm64) n=$r ;;
    *) n=all ;;
  esac
  [[ " ${needs[*]} " == *" $n "* ]] || needs+=("$n")
done
[[ " ${needs[*]} " == *" all "* ]] && needs=(all)
for n in "${needs[@]}"; do scripts/install-deps.sh "$n"; done

failed=()

# A wine program that starts while the previous one's wineserver is shutting
# down can fail to start at all. Keep one server up for the whole run of a
# Windows build's tests, and stop it after. wine's own helper processes are
# started here, away from the tests' output pipes, which they would otherwise
# hold open (and CTest waiting on them) for as long as the server lives. The
# prefix is made by the build, so the workflow runs once the build is there.
with_wine_server() {
  local run=$1; shift
  local prefix=$PWD/build/$run/wineprefix status=0
  cmake --preset "$run" >/dev/null && cmake --build --preset "$run" || return 1
  WINEPREFIX=$prefix WINEDEBUG=-all wineserver -p60 </dev/null >/dev/null 2>&1
  WINEPREFIX=$prefix WINEDEBUG=-all wine wineboot </dev/null >/dev/null 2>&1 || true
  "$@" || status=$?
  WINEPREFIX=$prefix wineserver -k || true
  return $status
}

run_fuzz() {
  # build/fuzz/fuzz/targets.txt, written by the fuzz build, has a line per
  # target: its program, then the corpus folders it starts from. Each target
  # grows its own working corpus under build/fuzz/corpus,
  # starting from the committed one; a crash, leak or hang fails the run and
  # leaves its input in build/fuzz/artifacts.
  local status=0 program seeds t
  mkdir -p build/fuzz/artifacts
  while read -r program seeds; do
    t=$(basename "$program")
    mkdir -p "build/fuzz/corpus/$t"
    # shellcheck disable=SC2086 # the corpus folders are a list
    if ! "$program" -max_total_time="${FUZZ_SECONDS:-60}" -timeout=10 \
           -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix=build/fuzz/artifacts/ \
           ${FUZZ_ARGS:-} "build/fuzz/corpus/$t" $seeds >"build/fuzz/$t.log" 2>&1; then
      tail -n 40 "build/fuzz/$t.log"
      failed+=("fuzz:$t")
      status=1
    fi
    # shellcheck disable=SC2086
    echo "$t: $(grep -o 'executed_units: [0-9]*' "build/fuzz/$t.log" | tail -1)," \
         "$(find $seeds -type f | wc -l) committed inputs," \
         "$(find "build/fuzz/corpus/$t" -type f | wc -l) found"
  done < build/fuzz/fuzz/targets.txt
  return $status
}

coverage_report() {
  # llvm-cov warns of "mismatched data" for the functions each target
  # defines its own way (LLVMFuzzerTestOneInput, the hooks); the library's
  # own functions are the same code in every target.
  local programs=() program
  while read -r program _; do programs+=("$program"); done < build/coverage/fuzz/targets.txt
  local objects=("${programs[0]}")
  for program in "${programs[@]:1}"; do objects+=(-object "$program"); done
  llvm-profdata merge -o build/coverage/corpus.profdata build/coverage/profiles/*.profraw &&
    llvm-cov report -instr-profile=build/coverage/corpus.profdata "${objects[@]}" "$PWD/ZelkImport"
}

for r in "${runs[@]}"; do
  echo "=== $r"
  case "$r" in
    native|scalar|arm64|node|asan|tsan)
      cmake --workflow --preset "$r" || failed+=("$r")
      ;;
    clang)
      { cmake --workflow --preset clang &&
        shellcheck scripts/*.sh .ci/run tests/package/check_source.sh; } || failed+=("$r")
      ;;
    win32|win64)
      with_wine_server "$r" cmake --workflow --preset "$r" || failed+=("$r")
      ;;
    web)
      # The module's tests hold it to the release build's zelkimport.
      { cmake --workflow --preset release && cmake --workflow --preset wasm; } || failed+=("$r")
      ;;
    package)
      { scripts/package.sh && tests/package/check_dist.sh; } || failed+=("$r")
      ;;
    source)
      { scripts/package.sh source && tests/package/check_source.sh; } || failed+=("$r")
      ;;
    valgrind)
      # Dashboard mode (-T) ignores test presets, hence --test-dir. Tests
      # that run servers or interpreters are not the library's memory.
      { cmake --preset native >/dev/null && cmake --build --preset native &&
        ctest --test-dir build/native -T memcheck --no-tests=error -j "$(nproc)" -LE integration \
          --overwrite MemoryCheckCommand="$(command -v valgrind)" \
          --overwrite MemoryCheckCommandOptions="--error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect"
      } || failed+=("$r")
      ;;
    fuzz)
      if cmake --workflow --preset fuzz; then
        run_fuzz || true
      else
        failed+=("$r")
      fi
      ;;
    coverage)
      rm -rf build/coverage/profiles
      { LLVM_PROFILE_FILE="$PWD/build/coverage/profiles/%p.profraw" cmake --workflow --preset coverage &&
        coverage_report; } || failed+=("$r")
      ;;
    *) echo "unknown run: $r" >&2; exit 2 ;;
  esac
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED runs: ${failed[*]}"
  exit 1
fi
echo "all runs passed: ${runs[*]}"
