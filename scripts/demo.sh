#!/usr/bin/env bash
# The main job as a demo, on this machine alone:
#  1. a real FTP server (proftpd on a loopback port, unpacked into the
#     build tree) serves a small archive laid out like /pub/msdos/...;
#  2. the line simulator plays the Hayes modem and, behind it, a Unix shell
#     account with the real ftp client (tnftp), sz and zip;
#  3. MORVANE runs the sample agenda (demo/AGENDA.1, with demo/MORVANE.CFG):
#     it dials, logs in, opens two sites through ftp, changes directories
#     (one of them wrong), lists the newest files into NEWFILES.1, fetches
#     text and binary files (one of them missing), leeches a directory,
#     ends the client, has sz send each fetched file and dsz receive it,
#     and ends in order;
#  4. the files in the download directory are compared with the archive's.
# In a terminal MORVANE runs on screen; without one the same run is
# headless. Everything is left in demo-run/main/.
#
#   scripts/demo.sh        (MORVANE_TIME_SCALE: 0.2 in a terminal, 0.05
#                           headless; 1 is real time)
set -euo pipefail
demo_name=demo
# Only what the main job needs: the build, lrzsz, tnftp, proftpd's libraries.
demo_packages=MORVANE_DEMO_PACKAGES
source "$(dirname "${BASH_SOURCE[0]}")/demo-common.sh"
run="$root/demo-run/main"
need_built morvane linesim dsz
need_installed "${MORVANE_DEMO_PROGRAMS[@]}"
need_peers proftpd-core
[ -d "$archive/pub/msdos" ] || die "no demo archive at $archive"

rm -rf "$run"
mkdir -p "$run/pc/DL" "$run/account"
cp -a "$archive" "$run/site"
# The archive's files get their dates, so the listing of the newest files
# comes out the same everywhere.
while read -r path day time; do
    case "$path" in ''|'#'*) continue ;; esac
    touch -d "$day $time" "$run/site/$path" 2>/dev/null || true
done < "$root/tests/data/ftp-archive.dates"
cp "$root/demo/AGENDA.1" "$root/demo/MORVANE.CFG" "$run/pc/"
sim_pid=""

# Stops whatever the demo started, on every way out.
cleanup() {
    if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null; fi
    "$root/scripts/ftpserver.sh" stop "$run/ftp" >/dev/null 2>&1 || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

say "1. the FTP archive on loopback"
"$root/scripts/ftpserver.sh" start "$run/site" "$run/ftp" >/dev/null || die "the FTP server did not start"
port="$(cat "$run/ftp")"
echo "proftpd serves $run/site on 127.0.0.1:$port"

say "2. the line simulator with its shell account"
MORVANE_TIME_SCALE="$scale" "$bin/linesim" --link "$run/com1" --sandbox "$run/account" --ftp-port "$port" \
    --log "$run/linesim.log" 2>"$run/linesim.err" &
sim_pid=$!
for _ in $(seq 100); do [ -e "$run/com1" ] && break; sleep 0.1; done
[ -e "$run/com1" ] || die "the line simulator did not start: $(cat "$run/linesim.err")"
echo "the modem is at $run/com1; the account's home is $run/account"

say "3. MORVANE runs AGENDA.1"
sed 's/^/   /' "$run/pc/AGENDA.1"
[ "$visible" = 1 ] && sleep 2
status=0
if [ "$visible" = 1 ]; then
    (cd "$run/pc" && MORVANE_COM1="$run/com1" MORVANE_TIME_SCALE="$scale" "$bin/morvane") ||
        status=$?
else
    (cd "$run/pc" && MORVANE_COM1="$run/com1" MORVANE_TIME_SCALE="$scale" setsid "$bin/morvane" \
        </dev/null >"$run/pc/morvane.out" 2>&1) || status=$?
fi
[ "$status" = 0 ] || echo "demo: MORVANE ended with status $status" >&2

say "4. the files on the PC ($run/pc/DL)"
# Binaries arrive as they lie in the archive; text files as the ftp
# client's text mode wrote them on the account (CR LF made LF).
ok=1
for f in diskutil/readme.txt diskutil/cmos22.zip txtutl/faq.txt txtutl/wc20.zip; do
    name="${f##*/}"
    case "$name" in
        *.txt) want="$(mktemp)"; tr -d '\r' < "$run/site/pub/msdos/$f" > "$want"; how="as text" ;;
        *) want="$run/site/pub/msdos/$f"; how="byte for byte" ;;
    esac
    if cmp -s "$want" "$run/pc/DL/$name" && cmp -s "$run/account/$name" "$run/pc/DL/$name"; then
        echo "  $name: the same as /pub/msdos/$f ($how) and as the account's copy"
    else
        echo "  $name: MISSING OR DIFFERENT" >&2
        ok=0
    fi
    case "$name" in *.txt) rm -f "$want" ;; esac
done
echo "  (missing.zip does not exist on the site, lost.txt lay in a wrong directory, and the"
echo "   leeched files stay on the shell account: $(cd "$run/account" && ls first.txt second.txt third.bin 2>/dev/null | tr '\n' ' '))"

say "where everything is"
cat <<EOF
  $run/pc/DL/           the fetched files
  $run/pc/MORVANE.LOG   the activity log: every status line and all the host said
  $run/pc/ERROR.LOG     the failures (it grows across runs)
  $run/pc/NEWFILES.1    the newest files of /pub/msdos/diskutil
  $run/pc/AGENDA.1      the agenda run, with MORVANE.CFG beside it
  $run/account/         the shell account's home (files fetched by ftp)
  $run/linesim.log      the modem's events; $run/site/ the FTP archive
EOF
echo
echo "ERROR.LOG:"
sed 's/^/  /' "$run/pc/ERROR.LOG"; echo
echo "NEWFILES.1:"
sed 's/^/  /' "$run/pc/NEWFILES.1"
[ "$ok" = 1 ] && [ "$status" = 0 ] || die "the demo did not bring every file home"
echo
echo "The main job is done: every fetched file is on the PC."
