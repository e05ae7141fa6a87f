#!/usr/bin/env bash
# A throw-away MariaDB server of one's own, for the tests and the benchmark:
# a data folder made by mariadb-install-db in DIR/data, a Unix socket in DIR
# and no TCP (--skip-networking), the plugins from PLUGIN_DIR. It reads no
# option file (--no-defaults), so no system-wide setting and no other server
# is involved; the character set is Debian's default, utf8mb4.
#
#   private_server.sh start DIR PLUGIN_DIR [--option=value ...]   DIR is made anew
#   private_server.sh stop DIR                                   stops it, removes DIR
#   private_server.sh socket DIR                                 prints the socket's path
#
# The server runs as the user who starts it (--user=root under root).
set -euo pipefail
action=$1 dir=$2

# A Unix socket's path is at most 107 bytes; a deep build tree gets its
# socket in a folder of its own under /tmp, named in DIR.
socket_of() {
  if [ -f "$1/socket-path" ]; then cat "$1/socket-path"; else echo "$1/mysql.sock"; fi
}

case "$action" in
  start)
    plugins=$3
    shift 3
    rm -rf "$dir"
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    if [ ${#dir} -gt 90 ]; then
      mktemp -d /tmp/zelk-mariadb.XXXXXX | sed 's|$|/mysql.sock|' > "$dir/socket-path"
    fi
    socket=$(socket_of "$dir")
    user=$(id -un)
    if ! mariadb-install-db --no-defaults --user="$user" --datadir="$dir/data" \
           --auth-root-authentication-method=socket --skip-test-db >"$dir/install-db.log" 2>&1; then
      cat "$dir/install-db.log" >&2
      exit 1
    fi
    mariadbd --no-defaults --user="$user" --datadir="$dir/data" --socket="$socket" \
      --skip-networking --plugin-dir="$plugins" --pid-file="$dir/mariadbd.pid" \
      --log-error="$dir/server.log" --character-set-server=utf8mb4 \
      --collation-server=utf8mb4_general_ci --innodb-buffer-pool-size=512M \
      --innodb-flush-log-at-trx-commit=0 --skip-log-bin "$@" </dev/null >/dev/null 2>&1 &
    echo $! > "$dir/server.pid"
    for _ in $(seq 600); do
      if mariadb-admin --no-defaults --socket="$socket" --user=root ping >/dev/null 2>&1; then
        exit 0
      fi
      if ! kill -0 "$(cat "$dir/server.pid")" 2>/dev/null; then break; fi
      sleep 0.1
    done
    echo "private_server.sh: the server did not start" >&2
    cat "$dir/server.log" >&2 || true
    exit 1
    ;;
  stop)
    [ -d "$dir" ] || exit 0
    socket=$(socket_of "$dir")
    if [ -f "$dir/server.pid" ]; then
      pid=$(cat "$dir/server.pid")
      mariadb-admin --no-defaults --socket="$socket" --user=root shutdown >/dev/null 2>&1 || true
      for _ in $(seq 300); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
      done
      if kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null || true; fi
    fi
    [ "$socket" = "$dir/mysql.sock" ] || rm -rf "$(dirname "$socket")"
    rm -rf "$dir"
    ;;
  socket)
    socket_of "$dir"
    ;;
  *) echo "usage: $0 start DIR PLUGIN_DIR [--option=value ...] | stop DIR | socket DIR" >&2; exit 2 ;;
esac
