#!/usr/bin/env bash
# Builds the Java package's native library for the platforms other than
# this one: zelk_jni in the arm64, win32 and win64 builds (their presets turn
# ZELK_WITH_JNI on, so after their own runs it is there already), the Windows
# ones' test host and wine prefix too, so that the java preset's JAR can
# carry all four. scripts/run_tests.sh java and scripts/package.sh run it
# first.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset arm64 >/dev/null
cmake --build --preset arm64 --target zelk_jni
for preset in win32 win64; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target zelk_jni zelk_jni_host zelk_wineprefix
done
