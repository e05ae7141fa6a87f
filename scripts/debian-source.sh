#!/usr/bin/env bash
# Unpacks a Debian source package into build/deps/src/ and prints its folder:
# the build tree's copy of a library we build from source (libdeflate for the
# library, Google Benchmark for the Windows benchmarks). Usage:
#   scripts/debian-source.sh NAME
# apt-get source needs source lines; where the machine has none, they are
# made from its own package lines (the same archives, suites and
# components), so no archive is named here.
set -euo pipefail
cd "$(dirname "$0")/.."

name=$1
src=build/deps/src
found() { find "$src" -mindepth 1 -maxdepth 1 -type d -name "$name-[0-9]*" 2>/dev/null | sort | head -n1; }
existing=$(found || true)
if [ -n "$existing" ]; then
  realpath "$existing"
  exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi

lists=(/etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources)
if ! grep -qsE '^(deb-src|Types:.*deb-src)' "${lists[@]}"; then
  # One-line form: every deb line again as deb-src, in a .list file.
  oneline=$(sed -n 's/^deb\([[:space:]]\)/deb-src\1/p' /etc/apt/sources.list \
              /etc/apt/sources.list.d/*.list 2>/dev/null || true)
  # deb822 form: every stanza whose types hold deb, again as deb-src, in a
  # .sources file.
  stanzas=$(for f in /etc/apt/sources.list.d/*.sources; do
              [ -f "$f" ] || continue
              awk 'BEGIN { RS = ""; ORS = "\n\n" }
                   /(^|\n)Types:[^\n]*(^|[ \t])deb([ \t]|\n|$)/ {
                     sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print }' "$f"
            done)
  if [ -z "$oneline$stanzas" ]; then
    echo "debian-source: no package lines to repeat as source lines" >&2
    exit 1
  fi
  [ -z "$oneline" ] ||
    printf '%s\n' "$oneline" | "${sudo[@]}" tee /etc/apt/sources.list.d/zelk-deb-src.list >/dev/null
  [ -z "$stanzas" ] ||
    printf '%s\n' "$stanzas" | "${sudo[@]}" tee /etc/apt/sources.list.d/zelk-deb-src.sources >/dev/null
  "${sudo[@]}" apt-get update -qq >&2
fi
if ! command -v dpkg-source >/dev/null; then
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    dpkg-dev >&2
fi

mkdir -p "$src"
# An archive may list a source it does not serve (a security update's, for
# one): then each other version the source lines list, newest first.
fetch() {
  (cd "$src" && apt-get source -qq "$name" >&2) && return 0
  local v
  for v in $(apt-cache showsrc "$name" | sed -n 's/^Version: //p' | sort -ruV); do
    (cd "$src" && apt-get source -qq "$name=$v" >&2) && return 0
  done
  return 1
}
# Source lines added by hand but never read yet: read them once, try again.
fetch || { "${sudo[@]}" apt-get update -qq >&2 && fetch; }
realpath "$(found)"
