#!/usr/bin/env bash
# Builds the Java package's native library for the platforms other than
# this one (the jni-arm64, jni-win32 and jni-win64 presets, each building
# zelk_jni alone, the Windows ones their test host and wine prefix too), so
# that the java preset's JAR can carry all four. scripts/run_tests.sh java
# and scripts/package.sh run it first.
set -euo pipefail
cd "$(dirname "$0")/../.."
for preset in jni-arm64 jni-win32 jni-win64; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done
