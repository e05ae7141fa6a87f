#!/usr/bin/env bash
# Builds every configuration and runs the whole test suite on each.
# Usage: scripts/run_tests.sh [RUN...]
#   native   the Linux library and host (gcc)
#   win32    ZelkImport.dll for 32-bit Windows, tests under wine
#   win64    the 64-bit DLL, tests under wine
#   package  scripts/package.sh (reusing the win32/win64 builds), then the .deb
#            packages installed for real and the Windows zip's hosts under wine
#            (tests/package/check_dist.sh; installs packages: root or sudo)
#   asan     the whole suite with AddressSanitizer and UBSan (gcc)
#   tsan     the whole suite with ThreadSanitizer (gcc), threads test included
#   valgrind the native suite under valgrind memcheck
#   fuzz     each fuzz target under libFuzzer (clang) for FUZZ_SECONDS (60)
#   coverage line and region coverage of ZelkImport/ by the committed corpus
# With no RUN given, every run but coverage, in that order.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=("$@")
if [ ${#runs[@]} -eq 0 ]; then
  runs=(native win32 win64 package asan tsan valgrind fuzz)
fi

needs=native
for r in "${runs[@]}"; do
  case "$r" in native) ;; *) needs=all ;; esac
done
scripts/install-deps.sh "$needs"

jobs=$(nproc)
failed=()

# A wine program that starts while the previous one's wineserver is shutting
# down can fail to start at all. Keep one server up for the whole run of a
# Windows build's tests, and stop it after. wine's own helper processes are
# started here, away from the tests' output pipes, which they would otherwise
# hold open (and CTest waiting on them) for as long as the server lives.
with_wine_server() {
  local run=$1; shift
  case "$run" in
    win32|win64)
      local prefix=$PWD/build/$run/wineprefix status=0
      WINEPREFIX=$prefix WINEDEBUG=-all wineserver -p60 </dev/null >/dev/null 2>&1
      WINEPREFIX=$prefix WINEDEBUG=-all wine wineboot </dev/null >/dev/null 2>&1 || true
      "$@" || status=$?
      WINEPREFIX=$prefix wineserver -k || true
      return $status
      ;;
    *) "$@" ;;
  esac
}
for r in "${runs[@]}"; do
  echo "=== $r"
  case "$r" in
    native|win32|win64)
      if ! { cmake --preset "$r" >/dev/null &&
             cmake --build --preset "$r" -j "$jobs" &&
             with_wine_server "$r" ctest --preset "$r"; }; then
        failed+=("$r")
      fi
      ;;
    package)
      if ! { scripts/package.sh && tests/package/check_dist.sh; }; then
        failed+=("$r")
      fi
      ;;
    asan|tsan)
      if ! { cmake --preset "$r" >/dev/null &&
             cmake --build --preset "$r" -j "$jobs" &&
             ctest --preset "$r"; }; then
        failed+=("$r")
      fi
      ;;
    valgrind)
      # Dashboard mode (-T) ignores test presets, hence --test-dir.
      if ! { cmake --preset native >/dev/null &&
             cmake --build --preset native -j "$jobs" &&
             ctest --test-dir build/native -T memcheck --no-tests=error -j "$jobs" -LE integration \
               --overwrite MemoryCheckCommand="$(command -v valgrind)" \
               --overwrite MemoryCheckCommandOptions="--error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect"; }; then
        failed+=("$r")
      fi
      ;;
    fuzz)
      # Each target grows its own working corpus under build/fuzz/corpus,
      # starting from the committed one; a crash, leak or hang fails the run
      # and leaves its input in build/fuzz/artifacts.
      if cmake --preset fuzz >/dev/null && cmake --build --preset fuzz -j "$jobs"; then
        mkdir -p build/fuzz/artifacts
        for t in read_string pairs guard_page; do
          seeds=(fuzz/corpus/$t)
          [ "$t" = guard_page ] && seeds+=(fuzz/corpus/read_string)
          mkdir -p "build/fuzz/corpus/$t"
          if ! build/fuzz/fuzz/fuzz_$t -max_total_time="${FUZZ_SECONDS:-60}" -timeout=10 \
                 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix=build/fuzz/artifacts/ \
                 ${FUZZ_ARGS:-} "build/fuzz/corpus/$t" "${seeds[@]}" >"build/fuzz/$t.log" 2>&1; then
            tail -n 40 "build/fuzz/$t.log"
            failed+=("fuzz:$t")
          fi
          echo "fuzz $t: $(grep -o 'executed_units: [0-9]*' "build/fuzz/$t.log" | tail -1)," \
               "$(ls "${seeds[@]}" | grep -vc ':$\|^$') committed inputs," \
               "$(ls "build/fuzz/corpus/$t" | wc -l) found"
        done
      else
        failed+=("$r")
      fi
      ;;
    coverage)
      prof=build/coverage/profiles
      rm -rf "$prof"
      if cmake --preset coverage >/dev/null && cmake --build --preset coverage -j "$jobs" &&
         LLVM_PROFILE_FILE="$PWD/$prof/%p.profraw" ctest --preset coverage; then
        llvm-profdata merge -o build/coverage/corpus.profdata "$prof"/*.profraw
        # llvm-cov warns of "mismatched data" for the functions each target
        # defines its own way (LLVMFuzzerTestOneInput, the hooks); the
        # library's own functions are the same code in every target.
        llvm-cov report -instr-profile=build/coverage/corpus.profdata \
          build/coverage/fuzz/fuzz_read_string -object build/coverage/fuzz/fuzz_pairs \
          -object build/coverage/fuzz/fuzz_guard_page "$PWD/ZelkImport"
      else
        failed+=("$r")
      fi
      ;;
    *) echo "unknown run: $r" >&2; exit 2 ;;
  esac
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED runs: ${failed[*]}"
  exit 1
fi
echo "all runs passed: ${runs[*]}"
