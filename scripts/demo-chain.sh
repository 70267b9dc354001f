#!/usr/bin/env bash
# The whole chain as a demo, from an archive's list to files on the PC:
#  1. the list of the files that lie in the demo FTP archive, in the
#     archive's own list format (SIMIBM.IDX);
#  2. TAVERO on that list, driven key by key in a tmux pane: F7 writes two
#     files of one directory and one of another to MYFILES.1, F8 closes it;
#  3. tav2mor turns MYFILES.1 into AGENDA.1 for the demo's FTP host;
#  4. MORVANE runs AGENDA.1: it dials the line simulator, logs into its shell
#     account, fetches the three files from the loopback FTP server and
#     carries them home by ZMODEM;
#  5. the three files in the download directory are compared with the
#     archive's, byte for byte.
# In a terminal you watch TAVERO (read-only) and then MORVANE; without one
# the same runs headless. Everything is left in demo-run/chain/.
#
#   scripts/demo-chain.sh        (MORVANE_TIME_SCALE: 0.2 in a terminal, 0.05
#                                 headless; 1 is real time)
set -euo pipefail
demo_name=demo-chain
source "$(dirname "${BASH_SOURCE[0]}")/demo-common.sh"
host="ftp.simtel.example"
run="$root/demo-run/chain"
need_built tavero tav2mor morvane linesim dsz
need_installed tmux tnftp sz rz
need_peers proftpd-core
[ -d "$archive/pub/msdos" ] || die "no demo archive at $archive"

rm -rf "$run"
mkdir -p "$run/pc/DOWN" "$run/account"
cp -a "$archive" "$run/site"
sock="demo-chain-$$"
sim_pid=""

# Stops whatever the demo started, on every way out.
cleanup() {
    tmux -L "$sock" kill-server 2>/dev/null || true
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    "$root/scripts/ftpserver.sh" stop "$run/ftp" >/dev/null 2>&1 || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

say "1. the archive's list: $run/pc/SIMIBM.IDX"
"$root/tests/programs/chain/archive-list.sh" "$run/site" > "$run/pc/SIMIBM.IDX"
cat "$run/pc/SIMIBM.IDX"

# The picks, .zip files, which travel as binary and so arrive byte for
# byte: two of the first directory that has two, and the first of a later
# directory. Printed are the places (from 0) of the two directories in the
# list, of the three files in theirs, and the names.
read -r dirA dirB at1 at2 at3 dir1 name1 name2 dir2 name3 < <(awk -F'"' '
    { d = $2 $4
      if (d != last) { dirs++; last = d; dname[dirs] = d; files = 0; zips[dirs] = 0 }
      if (tolower($6) ~ /\.zip$/) { zips[dirs]++; zname[dirs, zips[dirs]] = $6; zat[dirs, zips[dirs]] = files }
      files++ }
    END {
      for (i = 1; i <= dirs; i++) {
        if (!a && zips[i] >= 2) { a = i; continue }
        if (a && zips[i] >= 1) {
          print a - 1, i - 1, zat[a, 1], zat[a, 2], zat[i, 1], dname[a], zname[a, 1], zname[a, 2], dname[i], zname[i, 1]
          exit
        }
      }
    }' "$run/pc/SIMIBM.IDX")
[ -n "${name3:-}" ] || die "the archive needs two .zip files in one directory and one in a later one"

# TAVERO in its own tmux server, on a window of 80 x 25 that a watching
# terminal of another size does not resize; tmux_do runs a command on it.
printf 'set -g status off\nset -g escape-time 0\n' > "$run/tmux.conf"
tmux_do() { tmux -u -L "$sock" -f "$run/tmux.conf" "$@"; }
tmux_do new-session -d -s chain -x 80 -y 25 -c "$run/pc" "env LANG=C.UTF-8 $bin/tavero" \; \
    set -g window-size manual

# Waits (looking twice a second, for at most 30 s) until TAVERO shows text.
await() {
    local i
    for i in $(seq 60); do
        tmux_do capture-pane -p -t chain 2>/dev/null | grep -qF -- "$1" && return 0
        sleep 0.5
    done
    echo "demo-chain: TAVERO never showed \"$1\"" >&2
    return 1
}
# Presses a key, waits for what it shows, then gives the watcher a moment.
press() {
    tmux_do send-keys -t chain "$1"
    await "$2"
    [ "$visible" = 1 ] && sleep 0.8 || true
}
# Moves the highlight down from place $1 to place $2 (from 0), watching
# "Current" at the end of the status line.
down() {
    local i
    for i in $(seq $(( $1 + 2 )) $(( $2 + 1 ))); do press Down "Current: $i"; done
}
# The key strokes of a user writing the three entries.
drive_tavero() {
    await "Directory name" && sleep 1
    down 0 "$dirA"
    press Enter "File name       Size"
    down 0 "$at1"
    press F7 "Output log file name:"
    tmux_do send-keys -t chain -l "MYFILES.1"
    press Enter "Record written to log file"
    down "$at1" "$at2"
    press F7 "Record written to log file"
    press Escape "Directory name"
    down "$dirA" "$dirB"
    press Enter "File name       Size"
    down 0 "$at3"
    press F7 "Record written to log file"
    press F8 "Log file closed"
    tmux_do send-keys -t chain F10
}

say "2. TAVERO: F7 writes $dir1$name1, $dir1$name2 and $dir2$name3 to MYFILES.1"
if [ "$visible" = 1 ]; then
    ( drive_tavero || tmux_do kill-server ) &
    driver=$!
    TMUX="" tmux_do attach-session -r -t chain >/dev/null || true
    wait "$driver" || die "driving TAVERO failed"
else
    drive_tavero || die "driving TAVERO failed"
fi
for _ in $(seq 20); do tmux_do has-session -t chain 2>/dev/null || break; sleep 0.5; done
[ -s "$run/pc/MYFILES.1" ] || die "TAVERO wrote no MYFILES.1"
cat "$run/pc/MYFILES.1"

say "3. tav2mor myfiles.1 $host"
status=0
(cd "$run/pc" && "$bin/tav2mor" myfiles.1 "$host") || status=$?
[ "$status" = 2 ] || die "tav2mor ended with status $status"
cat "$run/pc/AGENDA.1"; echo

say "4. MORVANE runs AGENDA.1 over the line simulator"
"$root/scripts/ftpserver.sh" start "$run/site" "$run/ftp" >/dev/null || die "the FTP server did not start"
port="$(cat "$run/ftp")"
echo "proftpd serves $run/site on 127.0.0.1:$port; the line simulator's modem is at $run/com1"
MORVANE_TIME_SCALE="$scale" "$bin/linesim" --link "$run/com1" --sandbox "$run/account" --ftp-port "$port" \
    --log "$run/linesim.log" 2>"$run/linesim.err" &
sim_pid=$!
for _ in $(seq 100); do [ -e "$run/com1" ] && break; sleep 0.1; done
[ -e "$run/com1" ] || die "the line simulator did not start: $(cat "$run/linesim.err")"
cat > "$run/pc/MORVANE.CFG" <<EOF
; MORVANE.CFG of the chain demo
me@pc.example            FULL ADDRESS
guest                    USER NAME
guest                    PASSWORD
5551234                  PHONE NUMBER
ATZ                      MODEM INIT
60                       TIME OUT
3                        MAX RETRIES
DOWN                     DOWNLOAD DIR
EOF
status=0
if [ "$visible" = 1 ]; then
    (cd "$run/pc" && MORVANE_COM1="$run/com1" MORVANE_TIME_SCALE="$scale" "$bin/morvane" AGENDA.1) || status=$?
else
    (cd "$run/pc" && MORVANE_COM1="$run/com1" MORVANE_TIME_SCALE="$scale" setsid "$bin/morvane" AGENDA.1 \
        </dev/null >"$run/pc/morvane.out" 2>&1) || status=$?
fi
[ "$status" = 0 ] || echo "demo-chain: MORVANE ended with status $status" >&2

say "5. the files on the PC ($run/pc/DOWN)"
ok=1
for f in "$dir1$name1" "$dir1$name2" "$dir2$name3"; do
    name="${f##*/}"
    if cmp -s "$run/site/pub/${f#SimTel/}" "$run/pc/DOWN/$name"; then
        echo "  $name: the same as /pub/${f#SimTel/}"
    else
        echo "  $name: MISSING OR DIFFERENT" >&2
        ok=0
    fi
done
echo
echo "Everything is in $run: pc/ holds SIMIBM.IDX, MYFILES.1, AGENDA.1, MORVANE.LOG and DOWN/."
[ "$ok" = 1 ] || die "the chain did not bring all three files home"
echo "The chain is whole: list, TAVERO, tav2mor and MORVANE brought the three files home."
