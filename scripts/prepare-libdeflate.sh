#!/usr/bin/env bash
# Makes the patched libdeflate the library is built with: Debian's source
# package (scripts/debian-source.sh), copied to the folder that
# ZelkImport/sources.list names, with our patches applied in the order it
# lists them (ZelkImport/inflate/libdeflate-zlib-verdicts.patch, then
# core/libdeflate-short-inputs.patch). Does nothing when the copy is there
# and was made from the patches as they are now. Every build runs
# it: CMake at configure time, setup.py and the SQL Makefiles before they
# compile.
set -euo pipefail
cd "$(dirname "$0")/.."

list=ZelkImport/sources.list
dir=ZelkImport/$(sed -n 's/^ZELK_LIBDEFLATE_DIR *= *//p' "$list")
read -r -a patches <<<"$(sed -n 's/^ZELK_LIBDEFLATE_PATCH *= *//p' "$list")"
patches=("${patches[@]/#/ZelkImport/}")
stamp=$dir/.zelk-patch
want=$(cat "${patches[@]}" | sha256sum | cut -d' ' -f1)

mkdir -p build/deps
# Builds configured at the same time wait for one another here.
exec 9>build/deps/.libdeflate.lock
flock 9
if [ "$(cat "$stamp" 2>/dev/null)" = "$want" ]; then
  # Up to date: newer than the patch too, for make's sake.
  touch "$stamp"
  exit 0
fi
command -v patch >/dev/null || {
  sudo=(); [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq patch >&2
}
pristine=$(scripts/debian-source.sh libdeflate)
rm -rf "$dir.tmp"
cp -a "$pristine" "$dir.tmp"
rm -rf "$dir.tmp/.pc"
for p in "${patches[@]}"; do
  patch -s -p1 -d "$dir.tmp" --no-backup-if-mismatch <"$p" >&2
done
printf '%s\n' "$want" >"$dir.tmp/.zelk-patch"
rm -rf "$dir"
mv "$dir.tmp" "$dir"
echo "prepare-libdeflate: $(basename "$pristine") patched into $dir" >&2
