#!/usr/bin/env bash
# Builds every configuration and runs the whole test suite on each.
# Usage: scripts/run_tests.sh [RUN...]
#   native   the Linux library and host (gcc)
#   win32    ZelkImport.dll for 32-bit Windows, tests under wine
#   win64    the 64-bit DLL, tests under wine
# With no RUN given, all of them, in that order.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=("$@")
if [ ${#runs[@]} -eq 0 ]; then
  runs=(native win32 win64)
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
    *) echo "unknown run: $r" >&2; exit 2 ;;
  esac
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED runs: ${failed[*]}"
  exit 1
fi
echo "all runs passed: ${runs[*]}"
