#!/usr/bin/env bash
# Throughput of the transfer to the PC: a 20 MB binary file goes from the
# line simulator's shell account (lrzsz's sz) to the PC, once through
# MORVANE and dsz, once to rz run directly on the same line against the
# same sz. Each way runs BENCH_ROUNDS times (default 5: a transfer takes
# a fraction of a second, so one slow start weighs much); the best of
# each is compared. Target: MORVANE and dsz reach at least 90% of the
# direct rz.
#
#   bench/bench_transfer.sh [BUILD_DIR]
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$here/.."
build="$(cd "${1:-$root/build}" && pwd)" || { echo "bench_transfer: no build directory" >&2; exit 1; }
bin="$build/bin"
for p in morvane linesim dsz; do
    [ -x "$bin/$p" ] || { echo "bench_transfer: no $bin/$p" >&2; exit 1; }
done
for p in rz sz tnftp; do
    command -v "$p" >/dev/null || { echo "bench_transfer: $p is not installed" >&2; exit 1; }
done

scale=0.05
work="$(mktemp -d "${TMPDIR:-/tmp}/bench-transfer-XXXXXX")"
sim_pid=""
cleanup() {
    exec 3>&- 2>/dev/null
    if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null; fi
    "$root/scripts/ftpserver.sh" stop "$work/ftp" >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT
die() { echo "bench_transfer: $*" >&2; exit 1; }

# The file, served by the FTP site and lying on the account.
mkdir -p "$work/site/pub/big" "$work/home" "$work/wrap"
head -c $((20 * 1024 * 1024)) /dev/urandom > "$work/site/pub/big/big.bin"
chmod -R a+rX "$work/site"
"$root/scripts/ftpserver.sh" start "$work/site" "$work/ftp" >/dev/null || die "no FTP server"
MORVANE_TIME_SCALE=$scale "$bin/linesim" --link "$work/com1" --sandbox "$work/home" \
    --ftp-port "$(cat "$work/ftp")" --log "$work/linesim.log" 2>"$work/linesim.err" &
sim_pid=$!
for _ in $(seq 100); do [ -e "$work/com1" ] && break; sleep 0.1; done
[ -e "$work/com1" ] || die "the line simulator did not start"
cp "$work/site/pub/big/big.bin" "$work/home/big.bin"

# Seconds since the epoch, with nanoseconds.
now() { date +%s.%N; }

# ---- rz directly on the line ----
# Reads the line until `$1` has come (false after `$2` seconds).
expect() {
    local want="$1" buf="" c end=$((SECONDS + ${2:-30}))
    while [ "$SECONDS" -lt "$end" ]; do
        if IFS= read -r -N 1 -t 1 -u 3 c; then
            buf+="$c"
            [ "${#buf}" -gt 4096 ] && buf="${buf: -2048}"
            [[ "$buf" == *"$want"* ]] && return 0
        fi
    done
    return 1
}
send() { printf '%b' "$1" >&3; }

# One direct transfer; prints its seconds.
direct() {
    local target before
    target="$(readlink "$work/com1")"
    exec 3<>"$work/com1" || die "cannot open the line"
    stty -F "$work/com1" raw -echo
    send 'ATDT5551234\r'; expect CONNECT || die "no CONNECT"
    expect 'login:' || die "no login prompt"; send 'guest\r'
    expect 'Password:' || die "no password prompt"; send 'guest\r'
    expect 'Terminal type' || die "no terminal prompt"; send '\r'
    expect '$ ' || die "no shell prompt"
    rm -rf "$work/rz"; mkdir -p "$work/rz"
    send 'sz big.bin\r'; expect 'B00' || die "sz did not start"
    before=$(now)
    (cd "$work/rz" && rz -E <&3 >&3 2>/dev/null) || die "rz failed"
    echo "$before $(now)" > "$work/direct.time"
    cmp -s "$work/rz/big.bin" "$work/home/big.bin" || die "rz received a different file"
    send 'exit\r'
    exec 3>&-
    for _ in $(seq 100); do [ "$(readlink "$work/com1")" != "$target" ] && break; sleep 0.1; done
    awk '{ printf "%.3f\n", $2 - $1 }' "$work/direct.time"
}

# ---- through MORVANE and dsz ----
# The receiver MORVANE finds first on PATH: dsz itself, timed.
cat > "$work/wrap/dsz" <<EOF
#!/bin/sh
start=\$(date +%s.%N)
"$bin/dsz" "\$@"; status=\$?
echo "\$start \$(date +%s.%N)" > "$work/morvane.time"
exit \$status
EOF
chmod +x "$work/wrap/dsz"
mkdir -p "$work/pc"
cat > "$work/pc/MORVANE.CFG" <<EOF
me@pc.example            FULL ADDRESS
guest                    USER NAME
guest                    PASSWORD
5551234                  PHONE NUMBER
ATZ                      MODEM INIT
60                       TIME OUT
DL                       DOWNLOAD DIR
EOF
printf 'ftp bench.example\ncd /pub/big\nget big.bin\nSTOP\n' > "$work/pc/AGENDA.1"

# One transfer through MORVANE; prints its seconds.
through_morvane() {
    local target
    target="$(readlink "$work/com1")"
    rm -rf "$work/pc/DL" "$work/morvane.time"; mkdir -p "$work/pc/DL"
    (cd "$work/pc" && PATH="$work/wrap:$PATH" MORVANE_COM1="$work/com1" MORVANE_TIME_SCALE=$scale \
        setsid "$bin/morvane" </dev/null >"$work/morvane.out" 2>&1) || die "MORVANE failed"
    [ -s "$work/morvane.time" ] || die "MORVANE did not start the receiver"
    cmp -s "$work/pc/DL/big.bin" "$work/home/big.bin" || die "MORVANE received a different file"
    for _ in $(seq 100); do [ "$(readlink "$work/com1")" != "$target" ] && break; sleep 0.1; done
    awk '{ printf "%.3f\n", $2 - $1 }' "$work/morvane.time"
}

best_direct=""; best_morvane=""
rounds="${BENCH_ROUNDS:-5}"
for round in $(seq "$rounds"); do
    d=$(direct) || exit 1
    m=$(through_morvane) || exit 1
    echo "round $round: rz directly ${d} s, MORVANE and dsz ${m} s"
    best_direct=$(awk -v a="$d" -v b="$best_direct" 'BEGIN { print (b == "" || a < b) ? a : b }')
    best_morvane=$(awk -v a="$m" -v b="$best_morvane" 'BEGIN { print (b == "" || a < b) ? a : b }')
done
awk -v d="$best_direct" -v m="$best_morvane" 'BEGIN {
    mb = 20; rd = mb / d; rm = mb / m; ratio = rm / rd
    printf "20 MiB: rz directly %.2f MiB/s, through MORVANE and dsz %.2f MiB/s: %.0f%% (target >= 90%%)\n",
           rd, rm, 100 * ratio
    exit ratio >= 0.9 ? 0 : 1 }' && echo "target met" || { echo "TARGET MISSED"; exit 1; }
