#!/usr/bin/env bash
# Checks that the sources build anywhere, taken as a builder takes them:
#   release  dist/zelkimport-<v>-source.tar.gz unpacked and built by a user
#            who is not root, with no network, HOME empty and a PATH without
#            apt-get, apt, sudo or dpkg-source: the release preset, then the
#            check preset and its tests (cmake --workflow); the Python source
#            distribution made into a wheel the same way (pip wheel, offline)
#            and imported
#   refused  the same release with one byte of libdeflate changed, as its
#            tarball and as a folder: configuring refuses both, naming the
#            pinned hash and the one it found
#   clone    a fresh clone of this tree, given the Debian source package this
#            tree's set-up fetched (scripts/install-deps.sh, build/deps/src/),
#            then configured and built as root with that PATH:
#            /etc/apt is the same before and after; and `npm install` in its
#            node/ builds the addon, which decodes the sample
# Needs root (a user of its own, a namespace without network).
# Usage: tests/package/check_source.sh [release] [refused] [clone]
set -euo pipefail
cd "$(dirname "$0")/../.."
tree=$PWD
parts=("$@")
[ ${#parts[@]} -gt 0 ] || parts=(release refused clone)
[ "$(id -u)" -eq 0 ] || { echo "check_source: run as root (a user of its own, unshare -n)" >&2; exit 1; }

version=$(sed -n 's/^#define ZELKIMPORT_VERSION_\(MAJOR\|MINOR\|PATCH\) \([0-9]*\)$/\2/p' \
            ZelkImport/include/ZelkImport.h | paste -sd.)
libdeflate_version=$(sed -n 's/^ZELK_LIBDEFLATE_VERSION *= *//p' ZelkImport/sources.list)
pinned=$(sed -n 's/^ZELK_LIBDEFLATE_SHA256 *= *//p' ZelkImport/sources.list)
release=$tree/dist/zelkimport-$version-source.tar.gz
sdist=$tree/dist/zelkimport-$version.tar.gz
sample=4B64486248660000049A0127
user=zelk-builder
errors=()
fail() { errors+=("$*"); echo "FAIL: $*" >&2; }
ok() { echo "ok: $*"; }
expect_text() { # WHAT GOT: the sample's text, abc
  if [ "$2" = abc ]; then ok "$1"; else fail "$1: got [$2], want [abc]"; fi
}

# The builder is made for the check and removed after it, if it was not
# there before.
work=$(mktemp -d /tmp/zelk-source.XXXXXX)
made_user=
cleanup() {
  rm -rf "$work"
  if [ -n "$made_user" ]; then userdel "$user" || true; fi
}
trap cleanup EXIT
chmod 755 "$work"
if ! id "$user" >/dev/null 2>&1; then
  useradd --system --no-create-home --shell /usr/sbin/nologin "$user"
  made_user=1
fi
cp "$release" "$sdist" "$work/"
# What the builder writes: its logs, each part's folder.
logs=$work/logs
mkdir -p "$logs" && chown "$user" "$logs"
release=$work/$(basename "$release")
sdist=$work/$(basename "$sdist")

# Every program of the machine but the ones that install or raise privileges.
bin=$work/bin
mkdir -p "$bin"
for f in /usr/local/bin/* /usr/bin/* /usr/sbin/* /bin/* /sbin/*; do
  n=$(basename "$f")
  case "$n" in apt|apt-get|apt-cache|aptitude|sudo|dpkg-source|dpkg|su|pkexec) continue ;; esac
  [ -e "$bin/$n" ] || ln -s "$f" "$bin/$n"
done
clean_env=(env -i PATH="$bin" HOME= LANG=C.UTF-8
           CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}")
# As the builder, with no network.
as_builder() { unshare -n runuser -u "$user" -- "${clean_env[@]}" "$@"; }

unpack() { # FOLDER: the release unpacked there, owned by the builder
  mkdir -p "$1" && chown "$user" "$1"
  as_builder tar -xzf "$release" -C "$1"
}

for part in "${parts[@]}"; do
  echo "=== source: $part"
  case "$part" in
    release)
      unpack "$work/release"
      src=$work/release/zelkimport-$version-source
      [ -f "$src/third_party/libdeflate/libdeflate-$libdeflate_version.tar.gz" ] ||
        fail "the release carries no libdeflate-$libdeflate_version.tar.gz"
      if as_builder sh -c "cd '$src' && cmake --workflow --preset release >'$logs/release.log' 2>&1 &&
                           cmake --workflow --preset check >>'$logs/release.log' 2>&1"; then
        ok "the source release builds and passes its tests offline, as $user ($(grep -o '[0-9]* tests failed out of [0-9]*' "$logs/release.log" | tail -1))"
        expect_text "its zelkimport decodes the sample" \
          "$(as_builder "$src/build/release/programs/zelkimport" decode "$sample")"
      else
        tail -n 40 "$logs/release.log"
        fail "the source release did not build or pass its tests"
      fi
      mkdir -p "$work/wheel" && chown "$user" "$work/wheel"
      if as_builder sh -c "cd '$work/wheel' && python3 -m pip wheel --quiet --no-build-isolation --no-deps \
                             --no-index --no-cache-dir -w . '$sdist' >'$logs/wheel.log' 2>&1"; then
        wheels=("$work/wheel/zelkimport-$version"-*.whl)
        wheel=${wheels[0]}
        expect_text "the sdist's wheel $(basename "$wheel") builds offline and decodes" \
          "$(as_builder sh -c "cd '$work/wheel' && python3 -m zipfile -e '$wheel' unpacked &&
               PYTHONPATH=unpacked python3 -c 'import sys, zelkimport; print(zelkimport.decode(sys.argv[1]))' $sample")"
      else
        tail -n 40 "$logs/wheel.log"
        fail "pip wheel of $(basename "$sdist") failed"
      fi
      ;;
    refused)
      unpack "$work/refused"
      src=$work/refused/zelkimport-$version-source
      lib=$src/third_party/libdeflate
      # One byte of the inflater's source changed, then packed again.
      as_builder sh -c "cd '$lib' && mkdir unpacked && tar -xzf libdeflate-$libdeflate_version.tar.gz -C unpacked &&
        f=unpacked/libdeflate-$libdeflate_version/lib/deflate_decompress.c &&
        printf '#' | dd of=\"\$f\" bs=1 seek=2000 conv=notrunc 2>/dev/null &&
        tar -czf libdeflate-$libdeflate_version.tar.gz -C unpacked libdeflate-$libdeflate_version"
      for route in tarball folder; do
        args=()
        [ $route = folder ] && args=(-DZELK_LIBDEFLATE_SOURCE="$lib/unpacked/libdeflate-$libdeflate_version")
        if as_builder sh -c "cd '$src' && cmake --preset release ${args[*]} >'$logs/refused-$route.log' 2>&1"; then
          fail "configuring took a changed libdeflate $route"
        elif ! grep -q "refused" "$logs/refused-$route.log"; then
          tail -n 20 "$logs/refused-$route.log"
          fail "configuring failed on the changed $route, but not by refusing it"
        else
          # CMake folds long messages: the hashes are looked for in the words.
          words=$(tr -s ' \n' '  ' <"$logs/refused-$route.log")
          want=$pinned
          [ $route = folder ] && want=$(sed -n 's/^ZELK_LIBDEFLATE_TREE_SHA256 *= *//p' ZelkImport/sources.list)
          got=$(grep -o 'hash [0-9a-f]\{64\}\|SHA-256 [0-9a-f]\{64\}' <<<"$words" | head -1 | cut -d' ' -f2)
          if [[ "$words" == *"$want"* ]] && [ -n "$got" ] && [ "$got" != "$want" ]; then
            ok "a changed libdeflate $route is refused, naming $want and $got"
          else
            fail "the refusal of the changed $route names not both hashes"
          fi
        fi
      done
      ;;
    clone)
      clone=$work/clone
      git clone -q "$tree" "$clone"
      mkdir -p "$clone/build/deps"
      cp -a "$tree/build/deps/src" "$clone/build/deps/"
      snapshot() { find /etc/apt -exec stat -c '%n %s %Y' {} + | LC_ALL=C sort | sha256sum; }
      before=$(snapshot)
      if (cd "$clone" && "${clean_env[@]}" cmake --preset release >"$logs/clone.log" 2>&1 &&
            "${clean_env[@]}" cmake --build --preset release >>"$logs/clone.log" 2>&1); then
        ok "a fresh clone configures and builds with no apt-get, sudo or dpkg-source on PATH"
      else
        tail -n 30 "$logs/clone.log"
        fail "a fresh clone did not configure and build"
      fi
      if [ "$(snapshot)" = "$before" ]; then
        ok "/etc/apt untouched by configure and build"
      else
        fail "configure or build changed /etc/apt"
      fi
      # npm's own node-gyp, the package's one dependency from npm's cache
      # (scripts/install-deps.sh node filled it), the build of the install step.
      if (cd "$clone/node" && npm install --omit=dev --prefer-offline --no-audit --no-fund \
            --loglevel=error >"$logs/npm.log" 2>&1); then
        expect_text "npm install in a fresh clone's node/ builds the addon" \
          "$(cd "$clone/node" && node -p "require('./').decode('$sample')")"
      else
        tail -n 30 "$logs/npm.log"
        fail "npm install in a fresh clone's node/ failed"
      fi
      ;;
    *) echo "usage: $0 [release] [refused] [clone]" >&2; exit 2 ;;
  esac
done

if [ ${#errors[@]} -gt 0 ]; then
  printf 'FAILED: %s\n' "${errors[@]}"
  exit 1
fi
echo "source checks passed: ${parts[*]}"
