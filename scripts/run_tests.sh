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
for r in "${runs[@]}"; do
  echo "=== $r"
  case "$r" in
    native|win32|win64)
      if ! { cmake --preset "$r" >/dev/null &&
             cmake --build --preset "$r" -j "$jobs" &&
             ctest --preset "$r"; }; then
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
