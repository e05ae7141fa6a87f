#!/usr/bin/env bash
# Unpacks Google Benchmark from Debian's source package (bookworm) into
# build/deps/ and prints the source directory. The Windows benchmark builds it
# with the mingw compilers, since Debian packages it for Linux only. Adds a
# deb-src entry for Debian's own archive when none is configured.
set -euo pipefail
cd "$(dirname "$0")/.."

deps=build/deps
existing=$(ls -d "$deps"/benchmark-*/ 2>/dev/null | head -n1 || true)
if [ -n "$existing" ] && [ -f "$existing/CMakeLists.txt" ]; then
  realpath "$existing"
  exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi

if ! grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  "${sudo[@]}" tee /etc/apt/sources.list.d/zelk-debsrc.sources >/dev/null <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  "${sudo[@]}" apt-get update -qq >&2
fi
if ! command -v dpkg-source >/dev/null; then
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    dpkg-dev >&2
fi

mkdir -p "$deps"
(cd "$deps" && apt-get source -qq benchmark >&2)
realpath "$(ls -d "$deps"/benchmark-*/ | head -n1)"
