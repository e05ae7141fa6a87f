#!/usr/bin/env bash
# Checks what scripts/package.sh wrote into dist/, taken as a user takes it.
#   debs  the four .deb packages of this machine's architecture: fields,
#         contents, SONAME, ELF machine; then installed for real with apt-get
#         (zelkimport first on its own: it has the library linked in), the
#         consumer built against the system copy (CMake package and
#         pkg-config) and zelkimport run from the PATH; the packages are
#         removed again at the end
#   arm64 the four arm64 .deb packages, as files only (they are not
#         installed here): the same fields, contents, SONAME and shlibs, that
#         the library and the tool in them are AArch64 code, and the tool
#         run under qemu-user
#   zip   the Windows zip, unpacked; for x86 and x64, under wine: the PE
#         checks and the version resource of the DLL, a mingw host linked
#         against libZelkImport.dll.a, an MSVC-ABI host (clang, lld-link)
#         linked against ZelkImport.lib, and zelkimport.exe, which imports
#         no ZelkImport.dll and runs without one beside it
#   npm   the Node.js package's tarball, installed by npm into a fresh folder
#         with no registry to reach, and run (node/test/package.test.js)
#   web   the web zip, unpacked: its one folder holds the page and the
#         module, whose base64 script is the .wasm's bytes, and the module
#         from it decodes the sample in Node.js
#   jar   the Maven repository folder dist/maven: a user's project built
#         against it and run (java/test/consumer_test.sh)
#   nuget the .NET package, installed by nuget from a folder into a fresh
#         one, a program built on it and run under mono
#         (dotnet/tests/consumer/consumer.sh)
#   mariadb  the MariaDB plugin's package: fields, contents, the plugin's
#         exports; installed for real with apt-get, the plugin loaded from
#         the server's plugin folder by a private server, install.sql and
#         uninstall.sql from the package run there; removed again
# Usage: tests/package/check_dist.sh [debs] [arm64] [zip] [npm] [web] [jar] [nuget] [mariadb]
# (all when none given; debs and mariadb install packages, so they need root
# or sudo)
set -euo pipefail
cd "$(dirname "$0")/../.."
source_dir=$PWD
parts=("$@")
[ ${#parts[@]} -gt 0 ] || parts=(debs arm64 zip npm web jar nuget mariadb)
version=$(sed -n 's/^#define ZELKIMPORT_VERSION_\(MAJOR\|MINOR\|PATCH\) \([0-9]*\)$/\2/p' \
            ZelkImport/include/ZelkImport.h | paste -sd.)
major=${version%%.*}
sample=4B64486248660000049A0127
work=$source_dir/build/package/check
mkdir -p "$work"
errors=()
fail() { errors+=("$*"); echo "FAIL: $*" >&2; }
expect_eq() { # what got want
  if [ "$2" = "$3" ]; then echo "ok: $1 = [$2]"; else fail "$1 is [$2], want [$3]"; fi
}

(cd dist && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match dist/"
expect_eq "files in SHA256SUMS" "$(awk '{print $2}' dist/SHA256SUMS | sort | paste -sd' ')" \
  "$(cd dist && { ls -- *.deb *.zip zelkimport-*.tgz zelkimport-*.tar.gz ZelkImport.*.nupkg
                  find maven -name '*.jar' -o -name '*.pom'; } | sort | paste -sd' ')"

pkgs=(libzelkimport1 libzelkimportcore1 libzelkimport-dev zelkimport)
# What readelf -h calls each architecture's machine.
declare -A elf_machine=([amd64]="Advanced Micro Devices X86-64" [i386]="Intel 80386"
                        [arm64]=AArch64)

# The four packages of one architecture, as files.
check_deb_files() { # ARCH
  local arch=$1 multiarch
  multiarch=$(dpkg-architecture -a "$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
  local lib=/usr/lib/$multiarch
  declare -A owns=(
    [libzelkimport1]="$lib/libZelkImport.so.$major $lib/libZelkImport.so.$version"
    [libzelkimportcore1]="$lib/libZelkImportCore.so.$major $lib/libZelkImportCore.so.$version"
    [libzelkimport-dev]="/usr/include/ZelkImport.h $lib/libZelkImport.so
      /usr/include/zelk_core.h $lib/libZelkImportCore.so $lib/libZelkImportCore.a
      $lib/pkgconfig/zelkimport-core.pc
      $lib/cmake/ZelkImport/ZelkImportConfig.cmake $lib/cmake/ZelkImport/ZelkImportConfigVersion.cmake
      $lib/cmake/ZelkImport/ZelkImportTargets.cmake $lib/pkgconfig/zelkimport.pc"
    [zelkimport]="/usr/bin/zelkimport /usr/share/man/man1/zelkimport.1.gz
      /usr/share/bash-completion/completions/zelkimport")
  declare -A depends=(
    [libzelkimport1]="libc6"
    [libzelkimportcore1]="libc6"
    [libzelkimport-dev]="libzelkimport1 (= $version)"
    [zelkimport]="zlib1g")

  local p deb contents other f
  for p in "${pkgs[@]}"; do
    deb=dist/${p}_${version}_${arch}.deb
    if [ ! -f "$deb" ]; then fail "no $deb"; continue; fi
    expect_eq "$arch $p Package" "$(dpkg-deb -f "$deb" Package)" "$p"
    expect_eq "$arch $p Version" "$(dpkg-deb -f "$deb" Version)" "$version"
    expect_eq "$arch $p Architecture" "$(dpkg-deb -f "$deb" Architecture)" "$arch"
    case ", $(dpkg-deb -f "$deb" Depends)" in
      *", ${depends[$p]}"*) echo "ok: $arch $p depends on ${depends[$p]}" ;;
      *) fail "$p Depends [$(dpkg-deb -f "$deb" Depends)] lacks ${depends[$p]}" ;;
    esac
    if [ "$p" = zelkimport ]; then
      case ", $(dpkg-deb -f "$deb" Depends)" in
        *libzelkimport1*) fail "zelkimport depends on libzelkimport1, though the library is linked in" ;;
        *) echo "ok: $arch zelkimport does not depend on libzelkimport1" ;;
      esac
    fi
    contents=$(dpkg-deb -c "$deb" | awk '{print substr($6, 2)}')
    # Each file in the package that should hold it, and in no other one.
    for other in "${pkgs[@]}"; do
      for f in ${owns[$other]} "/usr/share/doc/$other/copyright"; do
        if grep -qxF "$f" <<<"$contents"; then
          [ "$other" = "$p" ] || fail "$p holds $f, which belongs to $other"
        else
          [ "$other" != "$p" ] || fail "$p lacks $f"
        fi
      done
    done
    rm -rf "$work/deb-$arch-$p" && dpkg-deb -x "$deb" "$work/deb-$arch-$p"
    cmp -s "$work/deb-$arch-$p/usr/share/doc/$p/copyright" LICENSE || fail "$p: copyright is not LICENSE"
  done
  expect_eq "$arch SONAME in libzelkimport1" \
    "$(readelf -d "$work/deb-$arch-libzelkimport1$lib/libZelkImport.so.$version" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')" \
    "libZelkImport.so.$major"
  rm -rf "$work/deb-$arch-control" && dpkg-deb -e "dist/libzelkimport1_${version}_${arch}.deb" "$work/deb-$arch-control"
  expect_eq "$arch libzelkimport1 shlibs" "$(cat "$work/deb-$arch-control/shlibs" 2>/dev/null)" \
    "libZelkImport $major libzelkimport1 (>= $version)"
  # The code itself: the package's architecture is only a field.
  for f in "$work/deb-$arch-libzelkimport1$lib/libZelkImport.so.$version" \
           "$work/deb-$arch-zelkimport/usr/bin/zelkimport"; do
    expect_eq "ELF machine of ${f#"$work/deb-"}" \
      "$(readelf -h "$f" 2>/dev/null | sed -n 's/^ *Machine: *//p')" "${elf_machine[$arch]:-}"
  done
}

check_debs() {
  local arch multiarch sudo=()
  arch=$(dpkg --print-architecture)
  multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  local lib=/usr/lib/$multiarch
  check_deb_files "$arch"

  # Installed for real. A copy already installed is removed first, or apt
  # would keep it and the checks below would test that instead.
  local apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -y -q)
  local installed
  installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${pkgs[@]}" 2>/dev/null |
                awk '/ installed$/ {print $1}' || true)
  [ -z "$installed" ] || "${apt[@]}" purge $installed >/dev/null
  # The command-line host on its own first: it needs no libzelkimport1.
  if ! "${apt[@]}" install "./dist/zelkimport_${version}_${arch}.deb" >"$work/apt.log" 2>&1; then
    cat "$work/apt.log"; fail "apt-get install of zelkimport alone"; return
  fi
  expect_eq "libzelkimport1 after installing zelkimport alone" \
    "$(dpkg-query -W -f='${Status}' libzelkimport1 2>/dev/null | grep -qx 'install ok installed' &&
       echo installed || echo not installed)" "not installed"
  expect_eq "zelkimport decode, alone" "$(zelkimport decode "$sample")" abc
  # This machine's own four: apt would take the arm64 ones as a foreign
  # architecture's and replace the tool with them. (The MariaDB plugin's
  # package is the mariadb part's.)
  local debs=() p
  for p in "${pkgs[@]}"; do debs+=("./dist/${p}_${version}_${arch}.deb"); done
  if ! "${apt[@]}" install "${debs[@]}" >"$work/apt.log" 2>&1; then
    cat "$work/apt.log"; fail "apt-get install of the packages"; return
  fi
  for p in "${pkgs[@]}"; do
    expect_eq "$p status" "$(dpkg-query -W -f='${Status} ${Version}' "$p")" "install ok installed $version"
  done
  expect_eq "zelkimport on the PATH" "$(command -v zelkimport)" /usr/bin/zelkimport
  expect_eq "zelkimport decode" "$(zelkimport decode "$sample")" abc
  case "$(zelkimport --version)" in
    *"$version"*) echo "ok: zelkimport --version names $version" ;;
    *) fail "zelkimport --version: $(zelkimport --version)" ;;
  esac
  ldconfig -p | grep -q "libZelkImport.so.$major " || fail "ldconfig does not know libZelkImport.so.$major"
  tests/package/consumer.sh config "$work/system-config" || fail "consumer, find_package, system copy"
  tests/package/consumer.sh pkgconfig "$work/system-pkgconfig" || fail "consumer, pkg-config, system copy"
  # A binding's first program, the C example of docs/c-api.md, built with
  # pkg-config against the installed core.
  sed -n '/^```c$/,/^```$/p' docs/c-api.md | sed '1d;$d' > "$work/c_example.c"
  # shellcheck disable=SC2046 # pkg-config's words
  if cc -std=c99 -o "$work/c_example" "$work/c_example.c" $(pkg-config --cflags --libs zelkimport-core); then
    expect_eq "the C example, installed" "$("$work/c_example" "$sample")" abc
  else
    fail "the C example does not build against zelkimport-core.pc"
  fi
  "${apt[@]}" purge "${pkgs[@]}" >/dev/null || fail "apt-get purge"
  [ ! -e "$lib/libZelkImport.so.$major" ] || fail "libZelkImport.so.$major left after purge"
}

# The arm64 packages as files, and the packaged tool, stripped as it ships,
# run under qemu-user as the arm64 build's tests run it (see
# cmake/toolchain-aarch64-linux-gnu.cmake).
check_arm64() {
  check_deb_files arm64
  local sysroot=/usr/aarch64-linux-gnu
  expect_eq "arm64 zelkimport decode, under qemu-aarch64" \
    "$(qemu-aarch64 -L $sysroot -E LD_LIBRARY_PATH=$sysroot/lib \
         "$work/deb-arm64-zelkimport/usr/bin/zelkimport" decode "$sample")" abc
}

# Runs a Windows program under wine in the zip check's own prefix; prints
# its standard output with the CRs of text mode taken out.
wine_run() {
  WINEPREFIX=$work/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= wine "$@" | tr -d '\r'
  return "${PIPESTATUS[0]}"
}

check_zip() {
  local zip=dist/ZelkImport-$version-windows.zip root=$work/zip
  [ -f "$zip" ] || { fail "no $zip"; return; }
  rm -rf "$root" && mkdir -p "$root"
  (cd "$root" && cmake -E tar xf "$source_dir/$zip")
  local want=(CHANGELOG.md LICENSE README.md include/ZelkImport.h include/zelk_core.h)
  local arch
  for arch in x64 x86; do
    want+=("$arch/ZelkImport.def" "$arch/ZelkImport.dll" "$arch/ZelkImport.lib"
           "$arch/libZelkImport.dll.a" "$arch/zelkimport.exe"
           "$arch/ZelkImportCore.dll" "$arch/libZelkImportCore.dll.a")
  done
  expect_eq "zip contents" "$(cd "$root" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | paste -sd' ')" \
    "$(printf '%s\n' "${want[@]}" | LC_ALL=C sort | paste -sd' ')"
  local pair
  for pair in LICENSE:LICENSE README.md:README.md CHANGELOG.md:CHANGELOG.md \
              include/ZelkImport.h:ZelkImport/include/ZelkImport.h \
              include/zelk_core.h:core/include/zelk_core.h; do
    cmp -s "$root/${pair%%:*}" "${pair#*:}" || fail "zip: ${pair%%:*} differs from ${pair#*:}"
  done

  # One wine server for all the programs below (see scripts/run_tests.sh).
  export WINEPREFIX=$work/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot --init >/dev/null 2>&1 || { wineserver -k || true; sleep 1; wineboot --init >/dev/null 2>&1; }
    wineserver --wait
  fi
  wineserver -p60 </dev/null >/dev/null 2>&1
  wine wineboot </dev/null >/dev/null 2>&1 || true

  local triplet format machine symbol dir out status
  for arch in x86 x64; do
    case $arch in
      x86) triplet=i686-w64-mingw32 format=pei-i386 machine=i686 symbol=__imp__ReadString@8 ;;
      x64) triplet=x86_64-w64-mingw32 format=pei-x86-64 machine=x86_64 symbol=__imp_ReadString ;;
    esac
    dir=$root/$arch
    echo "--- $arch"
    cmp -s "$dir/ZelkImport.def" ZelkImport/ZelkImport.def || fail "$arch: ZelkImport.def differs"
    cmake -DOBJDUMP="$triplet-objdump" -DDLL="$dir/ZelkImport.dll" -DFORMAT=$format \
      -P tests/check_pe.cmake >/dev/null || fail "$arch: PE checks of ZelkImport.dll"
    for lib in ZelkImport.lib libZelkImport.dll.a; do
      llvm-nm "$dir/$lib" 2>/dev/null | grep -qx "[0-9a-f]* [A-Z] $symbol" ||
        fail "$arch: $lib lacks $symbol"
    done

    # The version resource, as Windows reads it.
    "$triplet-gcc-posix" -O2 -Wall -Wextra -Werror -municode -o "$dir/read_version.exe" \
      tests/package/read_version.c -lversion
    out=$(cd "$dir" && wine_run ./read_version.exe ZelkImport.dll | paste -sd' ')
    expect_eq "$arch version resource" "$out" \
      "FixedFileVersion=$version.0 FixedProductVersion=$version.0 FileType=DLL FileVersion=$version ProductVersion=$version ProductName=ZelkImport"

    # A mingw host, linked against libZelkImport.dll.a.
    "$triplet-gcc-posix" -O2 -Wall -Wextra -Werror -municode -static -I "$root/include" \
      -o "$dir/host_mingw.exe" tests/host_example.c "$dir/libZelkImport.dll.a"
    expect_eq "$arch mingw host" "$(cd "$dir" && wine_run ./host_mingw.exe "$sample")" abc
    status=0; (cd "$dir" && wine_run ./host_mingw.exe 4B64486248660000049A0128 >/dev/null 2>&1) || status=$?
    expect_eq "$arch mingw host exit status on a broken text" "$status" 1

    # An MSVC-ABI host, linked against ZelkImport.lib. mingw's kernel32
    # import objects carry no SafeSEH table, which lld-link wants by default
    # on 32-bit.
    clang --target=$machine-pc-windows-msvc -ffreestanding -fno-builtin -O2 -Wall -Wextra -Werror \
      -I "$root/include" -c tests/package/msvc_host.c -o "$work/msvc_host_$arch.obj"
    lld-link /nologo /entry:zelk_msvc_entry /subsystem:console /nodefaultlib \
      $([ $arch = x86 ] && echo /safeseh:no) /out:"$dir/host_msvc.exe" \
      "$work/msvc_host_$arch.obj" "$dir/ZelkImport.lib" "/usr/$triplet/lib/libkernel32.a"
    "$triplet-objdump" -p "$dir/host_msvc.exe" | grep -q 'DLL Name: ZelkImport.dll' ||
      fail "$arch: the MSVC host does not import ZelkImport.dll"
    status=0; out=$(cd "$dir" && wine_run ./host_msvc.exe) || status=$?
    expect_eq "$arch MSVC host" "$out (exit $status)" "abc (exit 0)"

    expect_eq "$arch zelkimport.exe decode" "$(cd "$dir" && wine_run ./zelkimport.exe decode "$sample")" abc
    # The library is linked into the tool: it imports no ZelkImport.dll and
    # runs in a folder without one.
    if "$triplet-objdump" -p "$dir/zelkimport.exe" | grep -qi 'DLL Name: ZelkImport.dll'; then
      fail "$arch: zelkimport.exe imports ZelkImport.dll"
    fi
    rm -rf "$work/exe-alone-$arch" && mkdir -p "$work/exe-alone-$arch"
    cp "$dir/zelkimport.exe" "$work/exe-alone-$arch/"
    expect_eq "$arch zelkimport.exe decode, no DLL beside it" \
      "$(cd "$work/exe-alone-$arch" && wine_run ./zelkimport.exe decode "$sample")" abc
    case "$(cd "$dir" && wine_run ./zelkimport.exe --version)" in
      *"$version"*) echo "ok: $arch zelkimport.exe --version names $version" ;;
      *) fail "$arch: zelkimport.exe --version" ;;
    esac
  done
  wineserver -k || true
}

check_web() {
  local zip=dist/zelkimport-web-$version.zip root=$work/web
  local dir=$root/zelkimport-web-$version f
  if [ ! -f "$zip" ]; then fail "no $zip"; return; fi
  rm -rf "$root"
  mkdir -p "$root"
  (cd "$root" && cmake -E tar xf "$source_dir/$zip")
  expect_eq "web zip's folders" "$(cd "$root" && ls)" "zelkimport-web-$version"
  for f in index.html app.js worker.js style.css zelkimport.mjs zelk_common.mjs page.mjs zelkimport.wasm \
           zelkimport-wasm.mjs LICENSE; do
    [ -f "$dir/$f" ] || fail "web zip: no $f"
  done
  expect_eq "the base64 script's bytes" \
    "$(sed -n 's/^export default "\(.*\)";$/\1/p' "$dir/zelkimport-wasm.mjs" | base64 -d | sha256sum)" \
    "$(sha256sum <"$dir/zelkimport.wasm")"
  expect_eq "the zip's module decodes the sample" \
    "$(node --input-type=module -e "import { decode, version } from '$dir/zelkimport.mjs';
       console.log(decode('$sample') + ' ' + version);")" "abc $version"
}

# The MariaDB plugin's package, as files and then installed: a private
# server (the tests' own helper) loads the plugin from the folder the
# package put it in, and the package's install.sql and uninstall.sql run
# there as a user runs them.
check_mariadb() {
  local name=mariadb-plugin-zelkimport arch plugindir deb sudo=()
  arch=$(dpkg --print-architecture)
  deb=dist/${name}_${version}_${arch}.deb
  [ -f "$deb" ] || { fail "no $deb"; return; }
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  plugindir=$(mariadbd --no-defaults --verbose --help 2>/dev/null |
                sed -n 's|^plugin-dir  *\(/.*[^/]\)/*$|\1|p')
  expect_eq "$name Package" "$(dpkg-deb -f "$deb" Package)" "$name"
  expect_eq "$name Version" "$(dpkg-deb -f "$deb" Version)" "$version"
  expect_eq "$name Architecture" "$(dpkg-deb -f "$deb" Architecture)" "$arch"
  local want
  for want in "mariadb-server (>= 1:10.11)" zlib1g libstdc++6; do
    case ", $(dpkg-deb -f "$deb" Depends)" in
      *", $want"*) echo "ok: $name depends on $want" ;;
      *) fail "$name Depends [$(dpkg-deb -f "$deb" Depends)] lacks $want" ;;
    esac
  done
  expect_eq "$name files" "$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print substr($6, 2)}' | sort | paste -sd' ')" \
    "$(printf '%s\n' "$plugindir/zelkimport.so" "/usr/share/$name/install.sql" \
         "/usr/share/$name/uninstall.sql" "/usr/share/doc/$name/copyright" \
         "/usr/share/doc/$name/README.md" | sort | paste -sd' ')"
  local root=$work/deb-$name f
  rm -rf "$root" && dpkg-deb -x "$deb" "$root"
  for f in LICENSE:doc/$name/copyright sql/mariadb/install.sql:$name/install.sql \
           sql/mariadb/uninstall.sql:$name/uninstall.sql docs/mariadb.md:doc/$name/README.md; do
    cmp -s "${f%%:*}" "$root/usr/share/${f#*:}" || fail "$name: ${f#*:} is not ${f%%:*}"
  done
  expect_eq "$name: what the plugin exports" \
    "$(nm -D --defined-only "$root$plugindir/zelkimport.so" | awk '{print $3}' | sort | paste -sd' ')" \
    "$(printf 'zelkimport_%s\n' decode decode_deinit decode_init decode_or_error decode_or_error_deinit \
         decode_or_error_init encode encode_deinit encode_init explain explain_deinit explain_init \
         version version_init | sort | paste -sd' ')"
  expect_eq "$name: ELF machine" "$(readelf -h "$root$plugindir/zelkimport.so" | sed -n 's/^ *Machine: *//p')" \
    "${elf_machine[$arch]:-}"

  local apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -y -q)
  if ! "${apt[@]}" install "./$deb" >"$work/apt-mariadb.log" 2>&1; then
    cat "$work/apt-mariadb.log"; fail "apt-get install of $name"; return
  fi
  expect_eq "$name status" "$(dpkg-query -W -f='${Status} ${Version}' "$name")" "install ok installed $version"
  local server=$work/mariadb-server socket out
  local helper=$source_dir/sql/mariadb/test/private_server.sh
  if "$helper" start "$server" "$plugindir"; then
    socket=$("$helper" socket "$server")
    local client=(mariadb --no-defaults --socket="$socket" --user=root --default-character-set=utf8mb4)
    if ! { "${client[@]}" -e "CREATE DATABASE app" &&
           "${client[@]}" app < "/usr/share/$name/install.sql"; }; then
      fail "$name: install.sql"
    fi
    out=$("${client[@]}" -NB app -e "SELECT zelk_decode('$sample'), zelk_version(),
                                      zelk_encode('abc') = '$sample'" 2>&1)
    expect_eq "$name: the installed functions" "$out" "abc	$version	1"
    "${client[@]}" app < "/usr/share/$name/uninstall.sql" || fail "$name: uninstall.sql"
    expect_eq "$name: functions left after uninstall.sql" \
      "$("${client[@]}" -NB -e "SELECT COUNT(*) FROM mysql.func WHERE dl = 'zelkimport.so';
           SELECT COUNT(*) FROM information_schema.ROUTINES WHERE ROUTINE_SCHEMA = 'app'" | paste -sd' ')" \
      "0 0"
    "$helper" stop "$server"
  else
    fail "$name: a private server with the system's plugin folder"
  fi
  "${apt[@]}" purge "$name" >/dev/null || fail "apt-get purge $name"
  [ ! -e "$plugindir/zelkimport.so" ] || fail "$plugindir/zelkimport.so left after purge"
}

for part in "${parts[@]}"; do
  echo "=== dist: $part"
  case "$part" in
    debs) check_debs ;;
    arm64) check_arm64 ;;
    zip) check_zip ;;
    npm)
      ZELK_NODE_TGZ=dist/zelkimport-$version.tgz node --test node/test/package.test.js ||
        fail "the npm package"
      ;;
    web) check_web ;;
    jar)
      bash java/test/consumer_test.sh "$work/jar" dist/maven "$version" build/java/programs/zelkimport ||
        fail "the JAR from dist/maven"
      ;;
    nuget)
      dotnet/tests/consumer/consumer.sh "dist/ZelkImport.$version.nupkg" || fail "the NuGet package"
      ;;
    mariadb) check_mariadb ;;
    *) echo "unknown part: $part" >&2; exit 2 ;;
  esac
done
if [ ${#errors[@]} -gt 0 ]; then
  printf 'FAILED: %s\n' "${errors[@]}"
  exit 1
fi
echo "dist/ checks passed: ${parts[*]}"
