#!/usr/bin/env bash
# Installs a Linux build into a fresh staging prefix with `cmake --install`
# and checks what lands there: the files each part of the release needs,
# the versioned library and its links, nothing of the tests, fuzzers or
# benchmarks, and an installed zelkimport that runs.
# Usage: check_install.sh BUILD_DIR PREFIX VERSION
set -euo pipefail
build=$1 prefix=$2 version=$3
major=${version%%.*}

rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
cd "$prefix"
libdir=$(dirname "$(find . -name "libZelkImport.so.$version" | head -1)")
libdir=${libdir#./}
errors=()

for f in include/ZelkImport.h include/zelk_core.h bin/zelkimport \
         "$libdir/libZelkImport.so.$version" \
         "$libdir/libZelkImportCore.so.$version" "$libdir/libZelkImportCore.a" \
         "$libdir/pkgconfig/zelkimport-core.pc" share/doc/libzelkimportcore1/copyright \
         "$libdir/cmake/ZelkImport/ZelkImportConfig.cmake" \
         "$libdir/cmake/ZelkImport/ZelkImportConfigVersion.cmake" \
         "$libdir/cmake/ZelkImport/ZelkImportTargets.cmake" \
         "$libdir/pkgconfig/zelkimport.pc" \
         share/doc/libzelkimport1/copyright share/doc/libzelkimport-dev/copyright \
         share/doc/zelkimport/copyright; do
  [ -f "$f" ] || errors+=("missing $f")
done
# libZelkImport.so -> .so.1 -> .so.1.1.0, as ldconfig and the linker expect.
[ "$(readlink "$libdir/libZelkImport.so")" = "libZelkImport.so.$major" ] ||
  errors+=("libZelkImport.so does not point at libZelkImport.so.$major")
[ "$(readlink "$libdir/libZelkImport.so.$major")" = "libZelkImport.so.$version" ] ||
  errors+=("libZelkImport.so.$major does not point at libZelkImport.so.$version")
soname=$(readelf -d "$libdir/libZelkImport.so.$version" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = "libZelkImport.so.$major" ] || errors+=("SONAME [$soname]")
# The core's library as the library's is.
[ "$(readlink "$libdir/libZelkImportCore.so.$major")" = "libZelkImportCore.so.$version" ] ||
  errors+=("libZelkImportCore.so.$major does not point at libZelkImportCore.so.$version")
# Only the release's own files: no test programs, GoogleTest, fuzzers,
# benchmarks or static archives but the core's (bindings link it).
stray=$(find . -type f -o -type l | grep -vxF -e "./include/zelk_core.h" -e "./$libdir/libZelkImportCore.a" |
          grep -E 'gtest|gmock|benchmark|fuzz|zelk_|\.a$' || true)
[ -z "$stray" ] || errors+=("installed but not part of the release: $stray")
pc_prefix=$(sed -n 's/^prefix=//p' "$libdir/pkgconfig/zelkimport.pc")
[ "$pc_prefix" = "$prefix" ] || errors+=("zelkimport.pc names prefix [$pc_prefix]")

# The tool has the library linked in: no libZelkImport.so to find.
decoded=$(bin/zelkimport decode 4B64486248660000049A0127)
[ "$decoded" = abc ] || errors+=("installed zelkimport decoded [$decoded]")
! readelf -d bin/zelkimport | grep -q 'NEEDED.*libZelkImport' ||
  errors+=("installed zelkimport needs libZelkImport.so")

find . -type f -o -type l | sort
if [ ${#errors[@]} -gt 0 ]; then
  printf 'FAIL: %s\n' "${errors[@]}" >&2
  exit 1
fi
