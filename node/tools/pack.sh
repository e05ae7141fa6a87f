#!/usr/bin/env bash
# Makes the npm package's tarball, zelkimport-<version>.tgz, in DEST (npm
# pack of what tools/stage.sh puts together) and prints its path.
# Usage: node/tools/pack.sh DEST
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dest=$(mkdir -p "$1" && cd "$1" && pwd)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cmake -DZELK_LIBDEFLATE_OUT="$stage/libdeflate" -P "$here/../../cmake/libdeflate.cmake" >&2
"$here/stage.sh" "$stage/zelkimport" "$stage/libdeflate"
name=$(cd "$stage/zelkimport" && npm pack --silent --pack-destination "$dest")
echo "$dest/$name"
