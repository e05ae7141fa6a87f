#!/usr/bin/env bash
# Unpacks Google Benchmark from Debian's source package into build/deps/ and
# prints the source directory. The Windows benchmark builds it with the
# mingw compilers, since Debian packages it for Linux only. The source lines
# apt-get source needs come from scripts/debian-source.sh, as for libdeflate.
set -euo pipefail
cd "$(dirname "$0")/.."
exec scripts/debian-source.sh benchmark
