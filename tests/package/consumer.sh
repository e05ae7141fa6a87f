#!/usr/bin/env bash
# Configures, builds and runs tests/package/consumer against one ZelkImport,
# and checks that the program ran with that library and no other.
# Usage: consumer.sh FIND WORK [PREFIX]
#   FIND    config, pkgconfig or subdirectory (see consumer/CMakeLists.txt)
#   WORK    an empty folder for the build (made afresh)
#   PREFIX  the install prefix to use (config, pkgconfig); without it the
#           system's copy is used, and must live under /usr
set -euo pipefail
find=$1 work=$2 prefix=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
version=$(sed -n 's/^#define ZELKIMPORT_VERSION_\(MAJOR\|MINOR\|PATCH\) \([0-9]*\)$/\2/p' \
            "$source_dir/ZelkImport/include/ZelkImport.h" | paste -sd.)

rm -rf "$work"
mkdir -p "$work"
args=(-S "$here/consumer" -B "$work" -DZELK_FIND="$find")
expect=${prefix:-/usr}
case "$find" in
  config) [ -z "$prefix" ] || args+=(-DCMAKE_PREFIX_PATH="$prefix") ;;
  pkgconfig)
    if [ -n "$prefix" ]; then
      export PKG_CONFIG_PATH=$(find "$prefix" -name zelkimport.pc -printf '%h\n' | head -1)
    fi ;;
  subdirectory) args+=(-DZELK_SOURCE_DIR="$source_dir"); expect=$work ;;
  *) echo "unknown FIND: $find" >&2; exit 2 ;;
esac
[ "$find" = subdirectory ] || args+=(-DZELK_EXPECT_PREFIX="$expect")

cmake "${args[@]}" >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
grep -E '^-- (ZelkImport|zelkimport)|Found zelkimport' "$work/configure.log" || true
cmake --build "$work" >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }

# The library the loader picks for the program, as ldd resolves it.
loaded=$(ldd "$work/consumer" | sed -n 's/^\s*libZelkImport\.so\.1 => \(\S*\) .*/\1/p')
echo "loads: ${loaded:-nothing}"
case "$(realpath "${loaded:-/nonexistent}" 2>/dev/null)" in
  "$(realpath "$expect")"/*) ;;
  *) echo "libZelkImport.so.1 resolves to [$loaded], not under $expect" >&2; exit 1 ;;
esac

output=$("$work/consumer")
echo "$output"
if [ "$output" != "$(printf 'abc\nZelkImport %s' "$version")" ]; then
  echo "unexpected output from the consumer" >&2
  exit 1
fi
