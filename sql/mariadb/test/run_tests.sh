#!/usr/bin/env bash
# The plugin's tests against a real server of its own: starts a private
# server (private_server.sh) in BUILD_DIR/server with BUILD_DIR/plugin as its
# plugin folder, installs the functions with install.sql as a user would,
# runs the mariadb-test files (t/NAME.test against r/NAME.result) and then
# test_mariadb.py, and stops the server however the run ends.
#
# usage: run_tests.sh BUILD_DIR ZELKIMPORT [--record]
#   BUILD_DIR   where the plugin was built with this folder's Makefile
#   ZELKIMPORT  the command-line host, which test_mariadb.py compares with
#   --record    writes the .result files anew from this run (read them
#               before committing them)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
zelkimport=$2
record=${3:-}
python=${PYTHON:-python3}

mkdir -p "$build/plugin"
cp "$build/zelkimport.so" "$build/plugin/zelkimport.so"
server=$build/server
trap '"$here/private_server.sh" stop "$server"' EXIT
# A run stopped from outside (CTest's timeout, ^C) stops the server too.
trap 'exit 143' TERM HUP
trap 'exit 130' INT
# 1 GB packets for the value over the library's size limit; room for 64
# connections at once and more.
"$here/private_server.sh" start "$server" "$build/plugin" --max-allowed-packet=1G \
  --max-connections=200
socket=$("$here/private_server.sh" socket "$server")
client=(mariadb --no-defaults --socket="$socket" --user=root --default-character-set=utf8mb4)

"${client[@]}" -e "CREATE DATABASE zelk_test CHARACTER SET utf8mb4"
"${client[@]}" zelk_test < "$here/../install.sql"

status=0
mkdir -p "$build/mariadb-test"
for test in "$here"/t/*.test; do
  name=$(basename "$test" .test)
  args=(--no-defaults --socket="$socket" --user=root --database=zelk_test --test-file="$test"
        --result-file="$here/r/$name.result" --tmpdir="$build/mariadb-test"
        --logdir="$build/mariadb-test" --tail-lines=40)
  [ "$record" != --record ] || args+=(--record)
  if mariadb-test "${args[@]}" >"$build/mariadb-test/$name.out" 2>&1; then
    echo "ok: mariadb-test $name"
  else
    cat "$build/mariadb-test/$name.out"
    echo "FAIL: mariadb-test $name"
    status=1
  fi
done

"$python" "$here/test_mariadb.py" --socket "$socket" --database zelk_test \
  --zelkimport "$zelkimport" --install "$here/../install.sql" \
  --uninstall "$here/../uninstall.sql" || status=1

# No test may leave the server down or its log with a crash in it.
if ! mariadb-admin --no-defaults --socket="$socket" --user=root ping >/dev/null 2>&1; then
  echo "FAIL: the server is no longer up"
  status=1
fi
if grep -n -E 'got signal|Assertion|mariadbd: .*error' "$server/server.log"; then
  echo "FAIL: the server's log tells of a fault"
  status=1
fi
[ $status -eq 0 ] || tail -n 40 "$server/server.log" || true
exit $status
