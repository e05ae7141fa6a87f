#!/usr/bin/env bash
# Writes the release artefacts into dist/:
#   libzelkimport1_<v>_<arch>.deb, libzelkimport-dev_<v>_<arch>.deb,
#   zelkimport_<v>_<arch>.deb      CPack, from a Linux build installed under /usr:
#                                  this machine's architecture, and arm64
#                                  cross-built (aarch64-linux-gnu)
#   ZelkImport-<v>-windows.zip     x86/ and x64/ from the win32 and win64 builds
#   zelkimport-<v>.tgz             the Node.js package (npm pack, node/tools/pack.sh)
#   zelkimport-web-<v>.zip         the decode page and the WebAssembly module
#                                  (the wasm preset's site/)
#   zelkimport-<v>-source.tar.gz   the source release: the tree at HEAD, with
#                                  libdeflate's pinned release in
#                                  third_party/libdeflate/, so that it builds
#                                  with CMake and a compiler alone, offline
#   zelkimport-<v>.tar.gz          the Python package's source distribution,
#                                  the tree's parts it builds from in zelk/
#   SHA256SUMS                     over all of the above
# The Windows and web builds are their presets' own (build/win32, build/win64,
# build/wasm), brought up to date here, so after scripts/run_tests.sh they are
# reused. Usage: scripts/package.sh [web|source]   (web: the web zip alone;
# source: the source release and the Python source distribution alone)
set -euo pipefail
cd "$(dirname "$0")/.."
what=${1:-all}
case "$what" in
  all|web) scripts/install-deps.sh "$what" ;;
  source) scripts/install-deps.sh native ;;
  *) echo "usage: $0 [web|source]" >&2; exit 2 ;;
esac

jobs=$(nproc)
out=build/package
# Only what this script makes goes: dist/ may hold other things, such as the
# Python wheel the README builds there.
mkdir -p dist "$out"

# The web zip: one folder, zelkimport-web-<v>/, as a static server serves it.
web_zip() {
  cmake --preset wasm >/dev/null
  cmake --build --preset wasm -j "$jobs" >/dev/null
  local v name
  v=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/wasm/CMakeCache.txt)
  name=zelkimport-web-$v
  rm -rf "$out/web" dist/zelkimport-web-*.zip
  mkdir -p "$out/web"
  cp -r build/wasm/web/site "$out/web/$name"
  cp LICENSE "$out/web/$name/"
  (cd "$out/web" && cmake -E tar cf "$name.zip" --format=zip -- "$name")
  mv "$out/web/$name.zip" dist/
  web_zip_name=$name.zip
}
if [ "$what" = web ]; then
  web_zip
  echo "dist/$web_zip_name"
  exit 0
fi

# The two source archives, both of the tree at HEAD (what is committed), as
# reproducible tarballs: names sorted, one owner, the commit's time.
tree_version=$(sed -n 's/^#define ZELKIMPORT_VERSION_\(MAJOR\|MINOR\|PATCH\) \([0-9]*\)$/\2/p' \
                 ZelkImport/include/ZelkImport.h | paste -sd.)
libdeflate_version=$(sed -n 's/^ZELK_LIBDEFLATE_VERSION *= *//p' ZelkImport/sources.list)
libdeflate_sha256=$(sed -n 's/^ZELK_LIBDEFLATE_SHA256 *= *//p' ZelkImport/sources.list)
# libdeflate's release as scripts/install-deps.sh fetched it (Debian's orig
# tarball, the same bytes), or as this tree carries it.
libdeflate_tarball=
for t in third_party/libdeflate/libdeflate-"$libdeflate_version".tar.gz \
         build/deps/src/libdeflate_"$libdeflate_version".orig.tar.gz; do
  if [ -f "$t" ]; then libdeflate_tarball=$t; break; fi
done
if [ -z "$libdeflate_tarball" ] ||
   [ "$(sha256sum "$libdeflate_tarball" | cut -d' ' -f1)" != "$libdeflate_sha256" ]; then
  echo "package: no libdeflate $libdeflate_version tarball of SHA-256 $libdeflate_sha256" >&2
  exit 1
fi
tar_reproducibly() { # ARCHIVE FOLDER: FOLDER (in the current directory) as ARCHIVE, gzipped
  tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$(git log -1 --format=%ct)" \
      -cf - "$2" | gzip -9n >"$1"
}
source_archives() {
  local name=zelkimport-$tree_version-source stage=$out/source here=$PWD
  rm -rf "$stage" "dist/$name.tar.gz" "dist/zelkimport-$tree_version.tar.gz"
  mkdir -p "$stage"
  git archive --format=tar --prefix="$name/" HEAD | tar -xf - -C "$stage"
  cp "$libdeflate_tarball" "$stage/$name/third_party/libdeflate/libdeflate-$libdeflate_version.tar.gz"
  (cd "$stage" && tar_reproducibly "$here/dist/$name.tar.gz" "$name")
  source_name=$name.tar.gz

  # The Python package: python/ at the top, as pip takes it, and in zelk/
  # what setup.py reads from the tree (the lists, sources, CMake scripts and
  # libdeflate's release with the patches).
  local sdist=$stage/sdist tree=$stage/$name
  mkdir -p "$sdist/python/zelk"
  cp -r "$tree/python/setup.py" "$tree/python/pyproject.toml" "$tree/python/src" \
        "$tree/python/ext" "$sdist/python/"
  cp "$tree/LICENSE" "$sdist/python/LICENSE"
  cp -r "$tree/ZelkImport" "$tree/core" "$tree/cmake" "$tree/third_party" "$sdist/python/zelk/"
  printf '%s\n' "graft zelk" "graft ext" "prune build" >"$sdist/python/MANIFEST.in"
  # Debian's interpreter and setuptools, whatever python3 comes first on PATH.
  (cd "$sdist/python" &&
     /usr/bin/python3 -c 'import sys; from setuptools import build_meta; print(build_meta.build_sdist(sys.argv[1]))' \
       "$here/dist" >/dev/null)
  sdist_name=zelkimport-$tree_version.tar.gz
  [ -f "dist/$sdist_name" ] || { echo "package: no dist/$sdist_name" >&2; exit 1; }
}
if [ "$what" = source ]; then
  source_archives
  echo "dist/$source_name"
  echo "dist/$sdist_name"
  exit 0
fi

rm -rf "$out/stage" "$out/zip" "$out"/cpack*
rm -f dist/*.deb dist/ZelkImport-*-windows.zip dist/zelkimport-*.tgz dist/SHA256SUMS

# Debian packages: this machine's architecture, and arm64 with its toolchain
# file. Configured under /usr, with the library in Debian's multiarch
# directory (lib/x86_64-linux-gnu, lib/aarch64-linux-gnu), which
# GNUInstallDirs works out for a native build only; nothing but what ships
# is built. CPack names each package's architecture.
for build in "linux:$(dpkg --print-architecture):" \
             linux-arm64:arm64:cmake/toolchain-aarch64-linux-gnu.cmake; do
  IFS=: read -r name arch toolchain <<<"$build"
  cmake -S . -B "$out/$name" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_INSTALL_LIBDIR="lib/$(dpkg-architecture -a "$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)" \
    ${toolchain:+--toolchain "$PWD/$toolchain"} \
    -DZELK_WITH_TESTS=OFF -DZELK_WITH_FUZZERS=OFF -DZELK_WITH_BENCHMARKS=OFF >/dev/null
  cmake --build "$out/$name" -j "$jobs"
  cpack --config "$out/$name/CPackConfig.cmake" -B "$out/cpack-$name" >/dev/null
  cp "$out/cpack-$name"/*.deb dist/
done

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$out/linux/CPackConfig.cmake")

# The Windows zip: each architecture's install, flattened into one folder.
zip_root=$out/zip
for pair in x86:win32:i686 x64:win64:x86_64; do
  IFS=: read -r arch preset triplet <<<"$pair"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs" >/dev/null
  prefix=$out/stage/$arch
  cmake --install "build/$preset" --prefix "$prefix" >/dev/null
  mkdir -p "$zip_root/$arch"
  cp "$prefix/bin/ZelkImport.dll" "$prefix/lib/ZelkImport.lib" "$prefix/lib/libZelkImport.dll.a" \
     "$prefix/lib/ZelkImport.def" "$prefix/bin/ZelkImportCore.dll" \
     "$prefix/lib/libZelkImportCore.dll.a" "$zip_root/$arch/"
  "$triplet-w64-mingw32-strip" -o "$zip_root/$arch/zelkimport.exe" "$prefix/bin/zelkimport.exe"
done
mkdir -p "$zip_root/include"
cp "$out/stage/x64/include/ZelkImport.h" "$out/stage/x64/include/zelk_core.h" "$zip_root/include/"
cp LICENSE README.md CHANGELOG.md "$zip_root/"
zip_name=ZelkImport-$version-windows.zip
(cd "$zip_root" && cmake -E tar cf "../$zip_name" --format=zip -- \
   LICENSE README.md CHANGELOG.md include x86 x64)
mv "$out/$zip_name" dist/
web_zip
source_archives

# The Node.js package: its sources and the tree's, built where it is installed.
tgz=$(node/tools/pack.sh dist)

(cd dist && sha256sum -- *.deb "$zip_name" "$(basename "$tgz")" "$web_zip_name" "$source_name" \
   "$sdist_name" > SHA256SUMS)
echo "dist/ ($version):"
ls -l dist
