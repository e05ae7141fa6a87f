#!/usr/bin/env bash
# Puts the npm package together in DEST, as npm pack and the build tree's
# tests take it: this folder's files, and in zelk/ what the addon is built
# from in the tree's layout (the library's and the core's sources and list
# files) and the patched libdeflate a build made (LIBDEFLATE, by
# cmake/libdeflate.cmake), with node-addon-api (bundled, so an install needs
# nothing from a registry, nor CMake). Usage: node/tools/stage.sh DEST LIBDEFLATE
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
tree=$(dirname "$here")
dest=$1
libdeflate=$2

[ -d "$here/node_modules/node-addon-api" ] ||
  { echo "stage: no node/node_modules/node-addon-api (scripts/install-deps.sh node)" >&2; exit 1; }
[ -f "$libdeflate/.zelk-stamp" ] ||
  { echo "stage: $libdeflate is no patched libdeflate (cmake/libdeflate.cmake)" >&2; exit 1; }

mkdir -p "$dest"
rm -rf "$dest/zelk" "$dest/src" "$dest/tools" "$dest/node_modules"
# What package.json's "files" names, and package.json itself.
(cd "$here" && cp -L --parents package.json index.js index.mjs index.d.ts binding.gyp \
   sources.list README.md LICENSE tools/gyp_list.js tools/build.js src/*.cpp src/*.h "$dest/")
# The error class and options both JavaScript packages share.
cp "$tree/js/zelk_common.js" "$dest/common.js"
copy() { # FROM TO: the sources, headers and list files under FROM
  (cd "$1" && find . -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' -o -name sources.list \) \
     -exec cp --parents {} "$2/" \;)
}
mkdir -p "$dest/zelk/ZelkImport" "$dest/zelk/core" "$dest/zelk/build/deps/libdeflate/lib"
copy "$tree/ZelkImport" "$dest/zelk/ZelkImport"
copy "$tree/core" "$dest/zelk/core"
copy "$libdeflate/lib" "$dest/zelk/build/deps/libdeflate/lib"
cp "$libdeflate"/*.h "$libdeflate/COPYING" "$dest/zelk/build/deps/libdeflate/"
mkdir -p "$dest/node_modules"
cp -a "$here/node_modules/node-addon-api" "$dest/node_modules/"
