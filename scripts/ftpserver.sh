#!/usr/bin/env bash
# The loopback anonymous FTP site of the demo: proftpd with the same
# configuration the tests use (tools/linesim/proftpd.conf.in), run from
# its package unpacked into the build tree (scripts/peers.sh BUILD_DIR
# proftpd-core; BUILD_DIR defaults to build/).
#
#   scripts/ftpserver.sh start DIR PORTFILE   serve DIR; the port goes to PORTFILE
#   scripts/ftpserver.sh stop [PORTFILE]      stop it (default: the last started)
#
# Log-ons as "ftp" or "anonymous" with any password; nothing can be written.
# Configuration, pid and logs live in PORTFILE.d/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
template="$root/tools/linesim/proftpd.conf.in"
proftpd="${BUILD_DIR:-$root/build}/peers/root/usr/sbin/proftpd"
last="${TMPDIR:-/tmp}/morvane-ftpserver-$(id -u).last"

die() { echo "ftpserver: $*" >&2; exit 1; }

# Succeeds when 127.0.0.1:$1 greets with "220" within two seconds.
greets() {
  local line
  { exec 3<>"/dev/tcp/127.0.0.1/$1"; } 2>/dev/null || return 1
  IFS= read -r -t 2 line <&3 || { exec 3<&-; return 1; }
  printf 'QUIT\r\n' >&3 || true
  exec 3<&-
  [[ "$line" == 220* ]]
}

# Succeeds when something listens on 127.0.0.1:$1.
in_use() { { exec 3<>"/dev/tcp/127.0.0.1/$1"; } 2>/dev/null && exec 3<&-; }

start() {
  local dir="${1:-}" portfile="${2:-}"
  [ -n "$dir" ] && [ -n "$portfile" ] || die "usage: $0 start DIR PORTFILE"
  [ -d "$dir" ] || die "no directory $dir"
  [ -x "$proftpd" ] || die "proftpd is not unpacked at $proftpd (scripts/peers.sh BUILD_DIR proftpd-core)"
  dir="$(cd "$dir" && pwd)"
  local run="$portfile.d"
  mkdir -p "$run"
  run="$(cd "$run" && pwd)"

  # Anonymous sessions run as the owner of DIR; a normal user runs the
  # server as root of its own user namespace, where that owner is uid 0.
  local prefix=() user=root group=root uid=0 gid=0
  if [ "$(id -u)" -eq 0 ]; then
    uid="$(stat -c %u "$dir")"; gid="$(stat -c %g "$dir")"
    if id nobody >/dev/null 2>&1; then
      user=nobody; group="$(id -gn nobody)"
    fi
  else
    command -v unshare >/dev/null || die "a normal user needs unshare (util-linux) to run the site"
    prefix=(unshare -r)
  fi
  local anonymous="MaxClients          32"
  [ "$uid" -eq 0 ] && anonymous+=$'\n  RootLogin           on'
  printf 'ftp:*:%s:%s:anonymous:%s:/bin/false\n' "$uid" "$gid" "$dir" > "$run/passwd"
  printf 'ftp:*:%s:\n' "$gid" > "$run/group"
  chmod 600 "$run/passwd" "$run/group"

  local attempt port pid
  for attempt in 1 2 3 4 5; do
    port=$(( 20000 + RANDOM % 40000 ))
    in_use "$port" && continue
    PORT="$port" ROOTDIR="$dir" RUN="$run" USER_="$user" GROUP_="$group" ANON="$anonymous" \
      awk '{ gsub("@PORT@", ENVIRON["PORT"]); gsub("@ROOT@", ENVIRON["ROOTDIR"]);
             gsub("@RUN@", ENVIRON["RUN"]); gsub("@USER@", ENVIRON["USER_"]);
             gsub("@GROUP@", ENVIRON["GROUP_"]); gsub("@ANONYMOUS@", ENVIRON["ANON"]); print }' \
      "$template" > "$run/proftpd.conf"
    setsid "${prefix[@]}" "$proftpd" -n -q -c "$run/proftpd.conf" </dev/null >>"$run/proftpd.out" 2>&1 &
    pid=$!
    local tries
    for tries in $(seq 50); do
      if greets "$port"; then
        echo "$pid" > "$run/server.pid"
        echo "$port" > "$portfile"
        echo "$portfile" > "$last"
        echo "ftpserver: serving $dir on 127.0.0.1:$port (pid $pid, files in $run)"
        return 0
      fi
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -- "-$pid" 2>/dev/null || kill "$pid" 2>/dev/null || true
  done
  die "proftpd did not start; see $run/proftpd.out and $run/proftpd.log"
}

stop() {
  local portfile="${1:-}"
  if [ -z "$portfile" ]; then
    [ -f "$last" ] || die "no server started; give the PORTFILE"
    portfile="$(cat "$last")"
  fi
  local run="$portfile.d" pid
  [ -f "$run/server.pid" ] || die "no server recorded in $run"
  pid="$(cat "$run/server.pid")"
  kill -- "-$pid" 2>/dev/null || kill "$pid" 2>/dev/null || true
  local tries
  for tries in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL -- "-$pid" 2>/dev/null || true
  rm -f "$run/server.pid" "$portfile"
  [ "$(cat "$last" 2>/dev/null)" = "$portfile" ] && rm -f "$last"
  echo "ftpserver: stopped"
}

case "${1:-}" in
  start) shift; start "$@" ;;
  stop) shift; stop "$@" ;;
  *) echo "usage: $0 start DIR PORTFILE | stop [PORTFILE]" >&2; exit 2 ;;
esac
