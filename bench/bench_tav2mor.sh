#!/usr/bin/env bash
# Times tav2mor against an awk program doing the same conversion, side by
# side on one 1,000,000-record output log; checks first that both give the
# same agenda on a smaller log with the awkward lines in it.
#
#   bench/bench_tav2mor.sh [BUILD_DIR]     (RECORDS=N to change the size)
# Fails when tav2mor takes more than 1.5 times the awk program's time.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${1:-$here/../build}"
bin="$(cd "$build" && pwd)/bin/tav2mor"
records="${RECORDS:-1000000}"
limit=1.5
awk="${AWK:-awk}"
[ -x "$bin" ] || { echo "bench_tav2mor: no $bin (build the tav2mor target first)" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/bench-tav2mor.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# Prints the wall time of a command in seconds.
seconds() {
    local t0 t1
    t0=$(date +%s%N)
    "$@" >/dev/null 2>&1 || true
    t1=$(date +%s%N)
    awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f\n", (b - a) / 1e9 }'
}

# Both converters on one log in one directory: AGENDA.1 and AGENDA.AWK.
run_tav2mor() { (cd "$work" && "$bin" "$1" ftp.test); }
run_awk() { "$awk" -v site=ftp.test -f "$here/tav2mor.awk" "$1" > "$work/AGENDA.AWK"; }

# Same output first: generated records plus the lines that are easy to get wrong.
small="$work/small.log"
"$awk" -v records=5000 -v dirs=25 -f "$here/gen-tavlog.awk" > "$small"
{
    printf 'SimTel/msdos/at/\r\nSIMIDX.ZIP      1234  8  930101  Index of SimTel/ msdos files                  \r\n\r\n'
    printf 'SimTel/msdos/at/\r\nMY FILE.ZIP      100  8  940101  Spaced                                        \r\n\r\n'
    printf 'msdos/at/\r\nCMOS14.ZIP      5965  8  920817  Saves/restores CMOS to/from file              \r\n\r\n'
    printf '%0118dSimTel/msdos/long/\r\n' 0
    printf 'SimTel/msdos/abcdefghijklmnopqrstuvwxyz01234567\r\n'
    printf '|SH                1  8  940101  pipe                                          \r\n\r\n'
    printf 'SimTel/msdos/\032/\r\nROM2.ARC       20497  8  900131  Save AT and 386 CMOS data                     \r\n\r\n'
    printf 'SimTel/msdos/zip/\nPKZ204G.EXE   202574  8  930201  PKZIP compression utility                     \n\n'
} >> "$small"
run_tav2mor "$small" 2>/dev/null || [ $? -eq 2 ]
run_awk "$small" 2>/dev/null
if ! cmp -s "$work/AGENDA.1" "$work/AGENDA.AWK"; then
    echo "bench_tav2mor: tav2mor and the awk program disagree on $small:" >&2
    cmp "$work/AGENDA.1" "$work/AGENDA.AWK" >&2 || true
    exit 1
fi

log="$work/big.log"
"$awk" -v records="$records" -f "$here/gen-tavlog.awk" > "$log"
size=$(stat -c %s "$log")
cat "$log" > /dev/null

# Three rounds, alternating; the best time of each counts.
best_t=999999 best_a=999999
for round in 1 2 3; do
    t=$(seconds run_tav2mor "$log")
    a=$(seconds run_awk "$log")
    best_t=$(awk -v x="$t" -v y="$best_t" 'BEGIN { print (x < y) ? x : y }')
    best_a=$(awk -v x="$a" -v y="$best_a" 'BEGIN { print (x < y) ? x : y }')
done
cmp -s "$work/AGENDA.1" "$work/AGENDA.AWK" || { echo "bench_tav2mor: outputs differ on the big log" >&2; exit 1; }

ratio=$(awk -v t="$best_t" -v a="$best_a" 'BEGIN { printf "%.2f", (a > 0) ? t / a : 0 }')
printf 'tav2mor %d records (%d bytes): tav2mor %.3f s, %s %.3f s, ratio %s (limit %s)\n' \
    "$records" "$size" "$best_t" "$awk" "$best_a" "$ratio" "$limit"
awk -v r="$ratio" -v l="$limit" 'BEGIN { exit !(r <= l) }' || { echo "bench_tav2mor: slower than $limit x awk" >&2; exit 1; }
