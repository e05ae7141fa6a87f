#!/usr/bin/env bash
# The native libraries inside the JAR, as files: each platform's is there;
# the Linux ones are ELF files of their machine, and the Windows ones PE
# files of theirs, each exporting exactly JNI_OnLoad and one Java_ name per
# native method of org.zelkimport.Native (read from the JAR's class), and
# needing no library of ours or of the toolchain's. Then each Windows DLL is
# loaded and called under wine by its build's zelk_jni_host, and held to
# zelkimport.
#
# usage: jar_natives_test.sh JAR WORK ZELKIMPORT WIN32_BUILD WIN64_BUILD
# JAVA_HOME chooses the JDK (for jar and javap).
set -euo pipefail
jar=$1 work=$2 zelkimport=$3 win32=$4 win64=$5
bin=${JAVA_HOME:+$JAVA_HOME/bin/}
rm -rf "$work"
mkdir -p "$work/jar"
(cd "$work/jar" && "${bin}jar" xf "$jar")
natives=$work/jar/org/zelkimport/native
status=0
fail() { echo "FAIL: $*"; status=1; }

"${bin}javap" -cp "$jar" -p org.zelkimport.Native |
  sed -n 's/.* native .* \([A-Za-z0-9_]*\)(.*/Java_org_zelkimport_Native_\1/p' > "$work/methods"
{ echo JNI_OnLoad; cat "$work/methods"; } | sort > "$work/expected-exports"
[ -s "$work/methods" ] || fail "no native methods found in org.zelkimport.Native"

elf() { # platform machine
  local f=$natives/$1/libzelkimport_jni.so
  [ -f "$f" ] || { fail "$1: no $f"; return; }
  readelf -h "$f" | grep -q "Machine: *$2" || fail "$1: not $2: $(readelf -h "$f" | grep Machine)"
  readelf --dyn-syms -W "$f" | awk '$7 != "UND" && ($5 == "GLOBAL" || $5 == "WEAK") { print $8 }' |
    sed 's/@.*//' | sort > "$work/$1-exports"
  diff -u "$work/expected-exports" "$work/$1-exports" || fail "$1: exports"
  if readelf -d "$f" | grep NEEDED | grep -qi zelk; then fail "$1: needs a library of ours"; fi
  echo "$1: $(readelf -h "$f" | sed -n 's/ *Machine: *//p'), $(wc -l < "$work/$1-exports") exports," \
       "needs $(readelf -d "$f" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p' | tr '\n' ' ')"
}
pe() { # platform objdump-format
  local f=$natives/$1/zelkimport_jni.dll
  [ -f "$f" ] || { fail "$1: no $f"; return; }
  objdump -f "$f" | grep -q "file format $2" || fail "$1: not $2"
  # Every name in the export table, whatever it is spelled with: the core's
  # zelk_ entries (which the DLL links from the core's static archive) must
  # not be among them.
  objdump -p "$f" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    sed -n 's/^\s*\[ *[0-9]*\] *\(\S*\)$/\1/p' | sort > "$work/$1-exports"
  diff -u "$work/expected-exports" "$work/$1-exports" || fail "$1: exports"
  local imports
  imports=$(objdump -p "$f" | sed -n 's/^\s*DLL Name: //p' | tr '\n' ' ')
  case "$imports" in *lib*|*zelk*|*Zelk*) fail "$1: imports a DLL of the toolchain or ours: $imports" ;; esac
  echo "$1: $2, $(wc -l < "$work/$1-exports") exports, imports $imports"
}
elf linux-x86_64 "Advanced Micro Devices X86-64"
elf linux-aarch64 AArch64
pe windows-x86 pei-i386
pe windows-x86_64 pei-x86-64

# Under wine: values that decode, beyond ASCII among them, and two that
# fail, then the texts encoded; held to what zelkimport writes of the same.
# (The longest is past the room a thread keeps for decode's texts, so that
# it comes back by the other road.)
texts=(abc 'Grüße, 世界 😀' "$(printf 'x%.0s' {1..3000})" "$(printf 'y%.0s' {1..70000})")
for t in "${texts[@]}"; do "$zelkimport" encode -- "$t"; done > "$work/packed"
printf '%s\n' 4B64486248660000059A0127 zz >> "$work/packed"
{ sed 's/^/decode /' "$work/packed"; printf 'encode %s\n' "${texts[@]}"; } > "$work/host-input"
{ "$zelkimport" decode < "$work/packed" 2>"$work/cli-errors" || true
  printf '%s\n' "${texts[@]}" | "$zelkimport" encode; } > "$work/expected"
sed 's/^zelkimport: line \([0-9]*\): /value \1: /' "$work/cli-errors" > "$work/expected-errors"

export WINEPREFIX=$win64/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
wineserver -p60 </dev/null >/dev/null 2>&1
for pair in windows-x86:$win32 windows-x86_64:$win64; do
  platform=${pair%%:*} build=${pair#*:}
  if ! wine "$build/bin/zelk_jni_host.exe" "$natives/$platform/zelkimport_jni.dll" \
         "$work/host-input" > "$work/$platform-out" 2> "$work/$platform-err"; then
    cat "$work/$platform-err"
    fail "$platform: the host failed under wine"
    continue
  fi
  diff "$work/expected" "$work/$platform-out" || fail "$platform: results differ from zelkimport"
  grep -v '^version ' "$work/$platform-err" | diff "$work/expected-errors" - ||
    fail "$platform: messages differ from zelkimport's"
  echo "$platform under wine: $(wc -l < "$work/expected") results as zelkimport's, $(grep '^version' "$work/$platform-err")"
done
wineserver -k || true
exit $status
