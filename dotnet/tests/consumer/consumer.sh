#!/usr/bin/env bash
# The NuGet package as a user gets it: installed by nuget from a local
# folder into a fresh folder outside the tree, a program compiled against
# the netstandard2.0 assembly under mono, with the package's linux-x64
# library beside it by its SONAME (as mono reads the assembly's dllmap), and
# run with no library path.
# Usage: consumer.sh ZelkImport.<version>.nupkg
set -euo pipefail
nupkg=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
name=$(basename "$nupkg" .nupkg)
version=${name#ZelkImport.}
work=$(mktemp -d "${TMPDIR:-/tmp}/zelk-nuget-XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config MONO_REGISTRY_PATH=$work/home/.mono/registry
unset LD_LIBRARY_PATH
mkdir -p "$work/feed" "$work/app" "$HOME"
cp "$nupkg" "$work/feed/"

cd "$work"
nuget install ZelkImport -Version "$version" -Source "$work/feed" -OutputDirectory packages \
  -NonInteractive -NoCache
package=packages/ZelkImport.$version
cp "$package"/lib/netstandard2.0/ZelkImport.dll "$package"/lib/netstandard2.0/ZelkImport.dll.config app/
cp "$package"/runtimes/linux-x64/native/libZelkImportCore.so app/libZelkImportCore.so.1
mcs -nologo -warnaserror+ -r:app/ZelkImport.dll -r:/usr/lib/mono/4.5/Facades/netstandard.dll \
  -out:app/Consumer.exe "$here/Program.cs"
got=$(mono app/Consumer.exe)
want="abc
ChecksumMismatch CHECKSUM_MISMATCH: not a valid packed text (checksum mismatch)
True
True True True
cut short
$version"
if [ "$got" != "$want" ]; then
  printf 'the consumer printed:\n%s\nnot:\n%s\n' "$got" "$want"
  exit 1
fi
echo "ok: the consumer ran on ZelkImport $version from the package"
