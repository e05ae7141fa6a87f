#!/usr/bin/env bash
# Installs what building and testing ZelkImport needs on Debian 12, and only
# what is missing. Usage: scripts/install-deps.sh [tool|native|node|web|arm64|all|bench]
#   tool    compiler, CMake, Ninja, zlib and JSON: enough to build the library
#           and the zelkimport host (the release preset, the quick start)
#   native  also GoogleTest and what the native tests use: PostgreSQL 15 and SQLite
#           for the SQL extensions; Python, pytest, pandas and Dask for the
#           Python package
#   node    tool, and the Node.js package's build tools and test packages from
#           npm (node-gyp, node-addon-api, @duckdb/node-api, typescript) into
#           node/node_modules
#   mariadb tool, and MariaDB's server, client, UDF header and test program
#           for the MariaDB plugin (sql/mariadb/) and its tests on a private
#           server, with Python's MySQLdb for the concurrent connections
#   arm64   native plus the aarch64-linux-gnu cross compilers, zlib of the
#           arm64 architecture and qemu-user, for the ARM64 Linux build
#   java    arm64, mingw-w64 and wine (the JAR carries the library of four
#           platforms), the JDK, Maven with Debian's plugins and JUnit 5, and
#           the PostgreSQL JDBC driver, for the Java package (java/)
#   dotnet  arm64 plus mingw-w64 and wine, whose builds' core libraries go
#           into the .NET package, and mono with NUnit and nuget (dotnet/)
#   all     (default) also mingw-w64 and wine for the Windows DLLs, the ARM64
#           build's needs, the tools the test script uses, node, web, java
#           and dotnet
#   bench   native plus Google Benchmark, for scripts/run_benchmarks.sh
#   web     tool plus the WebAssembly toolchain, Node.js and headless
#           Chromium, for the wasm preset (web/) and its tests
set -euo pipefail

what=${1:-all}
# zelkimport reads and writes JSON Lines (header-only). The library's
# inflater is built from libdeflate's pinned release, which on Debian comes
# as its source package (apt-get source needs dpkg-dev, and the package's
# source lines, which scripts/debian-source.sh adds when it fetches it);
# CMake checks and patches it.
tool=(cmake ninja-build gcc g++ zlib1g-dev nlohmann-json3-dev dpkg-dev)
# GNU patch: the test that holds CMake's reading of the patch series to it.
native=("${tool[@]}" googletest libgtest-dev python3 xxd patch)
# The SQL extensions (on in the native preset): PGXS and a server to test
# against, SQLite's headers and shell.
native+=(make postgresql-15 postgresql-server-dev-15 libsqlite3-dev sqlite3)
# The Python package (on in the native preset) and its tests; the wheel file
# lets a virtual environment of any interpreter build it offline.
native+=(python3-dev python3-venv python3-pip python3-setuptools python3-wheel
         python3-wheel-whl python3-pytest python3-numpy python3-pandas python3-dask
         python3-distributed)
# zelkimport's manual page test, memory-limit test, and the test of the
# order in which -o flushes and renames its file.
native+=(groff-base util-linux strace)
windows=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix libz-mingw-w64-dev
         binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 wine wine32 wine64)
# The ARM64 Linux build: Debian's cross compilers, zlib and libstdc++ of the
# arm64 architecture (dpkg-shlibdeps finds the arm64 packages' libraries by
# them), qemu-user for its tests.
arm64=(g++-aarch64-linux-gnu zlib1g-dev:arm64 libstdc++6:arm64 qemu-user)
# The arm64 and Windows builds build the Java package's native library too,
# against the JDK's jni.h.
arm64+=(openjdk-17-jdk-headless)
windows+=(openjdk-17-jdk-headless)
# The host-like loop's picture.
bench=(libbenchmark-dev libdeflate-dev python3-matplotlib)
# The WebAssembly module: clang for wasm32-wasi with wasi-libc, libc++ and
# the compiler's builtins, lld's wasm-ld, binaryen's wasm-opt; Node.js runs the module's tests and
# its benchmark; Chromium, its WebDriver and Selenium drive the page, and a
# CJK font and an emoji font let the screenshots show the texts as a user
# sees them.
web=("${tool[@]}" clang lld binaryen wasi-libc libc++-14-dev-wasm32 libc++abi-14-dev-wasm32
     libclang-rt-14-dev-wasm32 nodejs python3 python3-selenium chromium chromium-driver
     fonts-noto-cjk fonts-noto-color-emoji)

# The Java package: the JDK, Maven run offline on Debian's repository of
# plugins (/usr/share/maven-repo: compiler, resources, Surefire, jar, source
# and Javadoc), JUnit 5 and Gson (the tests read the case table with it),
# and the JDBC driver of its PostgreSQL recipe.
java=(openjdk-17-jdk-headless maven maven-debian-helper junit5 libmaven-javadoc-plugin-java
      libmaven-source-plugin-java libpostgresql-jdbc-java libgoogle-gson-java)

# The .NET package (dotnet/): mono's compiler and runtime, its disassembler
# (monodis: the assembly is made to reference netstandard), NUnit 2 and its
# console runner, nuget to pack it and to install it into a consumer; its
# Windows DLLs are called under wine from a program mingw-w64 compiles.
dotnet=(mono-devel mono-utils nunit-console libnunit-cil-dev nuget)

# The Node.js package: the installed Node (20) and its npm; node-gyp needs
# make and Python, and the addon links zlib's static archive (zlib1g-dev).
# node-gyp and node-addon-api come from npm, never Debian's packages, which
# would replace that Node with Debian's own.
node=("${tool[@]}" make python3 binutils)

# The MariaDB plugin: the UDF interface is in the client's development
# package (mysql.h); the tests start their own server from mariadb-server's
# programs, run .test files with mariadb-test, and open many connections at
# once through MySQLdb. The tests never use the system's own server, which
# the package may start; theirs has its own socket and no TCP.
mariadb=("${tool[@]}" make python3 mariadb-server mariadb-client libmariadb-dev mariadb-test
         python3-mysqldb)

case "$what" in
  tool) wanted=("${tool[@]}") ;;
  node) wanted=("${node[@]}") ;;
  native) wanted=("${native[@]}") ;;
  mariadb) wanted=("${mariadb[@]}") ;;
  arm64) wanted=("${native[@]}" "${arm64[@]}") ;;
  java) wanted=("${native[@]}" "${arm64[@]}" "${windows[@]}" "${java[@]}") ;;
  dotnet) wanted=("${native[@]}" "${windows[@]}" "${arm64[@]}" "${dotnet[@]}") ;;
  all) wanted=("${native[@]}" "${windows[@]}" "${arm64[@]}" "${node[@]}" "${web[@]}" "${java[@]}"
               "${dotnet[@]}" "${mariadb[@]}") ;;
  bench) wanted=("${native[@]}" "${bench[@]}") ;;
  web) wanted=("${web[@]}") ;;
  *) echo "usage: $0 [tool|native|node|web|mariadb|arm64|java|dotnet|all|bench]" >&2; exit 2 ;;
esac

# The release: pkg-config for the consumer tests of the staged install; for
# the packages, CPack's dpkg-shlibdeps and file, and lld-link for the MSVC-ABI
# host of the Windows zip.
if [ "$what" != tool ] && [ "$what" != web ] && [ "$what" != mariadb ]; then
  wanted+=(pkgconf)
fi
if [ "$what" = all ]; then
  wanted+=(dpkg-dev file lld)
fi

# Sanitizer, fuzzing, memcheck and coverage runs; the clang run, which
# also lints the scripts (shellcheck).
if [ "$what" = all ]; then
  wanted+=(clang libclang-rt-14-dev llvm valgrind shellcheck)
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi

# wine32 is an i386 package.
if { [ "$what" = all ] || [ "$what" = java ] || [ "$what" = dotnet ]; } &&
   ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo[@]}" dpkg --add-architecture i386
  stale=1
fi
# The arm64 architecture's zlib and libstdc++.
if { [ "$what" = arm64 ] || [ "$what" = all ] || [ "$what" = java ] || [ "$what" = dotnet ]; } &&
   ! dpkg --print-foreign-architectures | grep -qx arm64; then
  "${sudo[@]}" dpkg --add-architecture arm64
  stale=1
fi

missing=()
for pkg in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q '^install ok installed' ||
    missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ] || [ -n "${stale:-}" ]; then
  if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
  fi
  "${sudo[@]}" apt-get update -qq
  if [ ${#missing[@]} -gt 0 ]; then
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq \
      "${missing[@]}" >/dev/null
  fi
fi

# A machine without Node gets Debian's nodejs and npm (Node 18, which has
# the Node-API version the addon states); one that has Node keeps it.
if { [ "$what" = node ] || [ "$what" = all ]; } && ! command -v npm >/dev/null; then
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq nodejs npm >/dev/null
fi
# The npm packages as package-lock.json pins them, again only when the lock
# changed; no install scripts run (the package itself is built by CMake).
if [ "$what" = node ] || [ "$what" = all ]; then
  nodedir=$(dirname "$0")/../node
  if ! cmp -s "$nodedir/package-lock.json" "$nodedir/node_modules/.package-lock.json.zelk"; then
    (cd "$nodedir" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error) >&2
    cp "$nodedir/package-lock.json" "$nodedir/node_modules/.package-lock.json.zelk"
  fi
fi

# The sources the builds read and never fetch: libdeflate's release as
# Debian's source package (build/deps/src/), unless this is a source
# release, which carries it; zlib's for the WebAssembly module.
root=$(dirname "$0")/..
version=$(sed -n 's/^ZELK_LIBDEFLATE_VERSION *= *//p' "$root/ZelkImport/sources.list")
if [ ! -f "$root/third_party/libdeflate/libdeflate-$version.tar.gz" ]; then
  "$root/scripts/debian-source.sh" libdeflate >/dev/null
fi
if [ "$what" = web ] || [ "$what" = all ]; then
  "$root/scripts/debian-source.sh" zlib >/dev/null
fi
