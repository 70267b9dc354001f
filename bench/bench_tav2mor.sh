#!/usr/bin/env bash
# Times tav2mor against an awk program doing the same conversion and
# against `wc -l` (the floor: one memchr pass over the log), side by side
# on one 1,000,000-record output log, in alternating rounds (ROUNDS, default
# 5), medians compared; checks first that tav2mor and awk give the same
# agenda on a smaller log with the awkward lines in it. Then the scale
# point: a log ten times larger (cached in ${BENCH_CACHE:-/tmp/tav2mor-bench}),
# tav2mor and `wc -l` again, and the ratio of the two sizes' times.
#
#   bench/bench_tav2mor.sh [BUILD_DIR]     (RECORDS=N to change the size,
#                                           SCALE=0 to leave out the 10x log,
#                                           BENCH_DIR=DIR for where the agendas go)
# Fails when tav2mor takes more than 1.5 times the awk program's time, or
# more than 5 times `wc -l`'s on either log.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${1:-$here/../build}"
bin="$(cd "$build" && pwd)/bin/tav2mor"
records="${RECORDS:-1000000}"
rounds="${ROUNDS:-5}"
scale="${SCALE:-1}"
cache="${BENCH_CACHE:-/tmp/tav2mor-bench}"
limit=1.5
floor_limit=5
awk="${AWK:-awk}"
[ -x "$bin" ] || { echo "bench_tav2mor: no $bin (build the tav2mor target first)" >&2; exit 1; }

# The agendas are written into memory (/dev/shm when it is there), as the
# log is read from the page cache: the 10x log's 410 MB agenda would
# otherwise time the disk's writeback, which wc -l never meets.
# BENCH_DIR=DIR puts them elsewhere.
place="${BENCH_DIR:-}"
if [ -z "$place" ]; then
    place="${TMPDIR:-/tmp}"
    [ -d /dev/shm ] && [ -w /dev/shm ] && place=/dev/shm
fi
work="$(mktemp -d "$place/bench-tav2mor.XXXXXX")"
echo "agendas written in $place"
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

# The median of the numbers given.
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v t="$1" -v a="$2" 'BEGIN { printf "%.2f", (a > 0) ? t / a : 0 }'; }
within() { awk -v r="$1" -v l="$2" 'BEGIN { exit !(r <= l) }'; }
run_wc() { wc -l "$1" > /dev/null; }

# Before each round, and not timed: the last round's agendas removed (on a
# disk mounted with discard, deleting a 41 MB file waits for the disk, no
# part of converting a log) and a small AGENDA.1 put in their place, the
# one a user has from the last run, so that tav2mor replaces an agenda as
# it does in use.
fresh() { rm -f "$work/AGENDA.1" "$work/AGENDA.AWK"; printf 'ftp old.host\r\n' > "$work/AGENDA.1"; }

log="$work/big.log"
"$awk" -v records="$records" -f "$here/gen-tavlog.awk" > "$log"
size=$(stat -c %s "$log")
cat "$log" > /dev/null

# Rounds alternating the three; the median of each counts.
ts=() as=() ws=()
for ((round = 0; round < rounds; round++)); do
    fresh
    ts+=("$(seconds run_tav2mor "$log")")
    ws+=("$(seconds run_wc "$log")")
    as+=("$(seconds run_awk "$log")")
done
cmp -s "$work/AGENDA.1" "$work/AGENDA.AWK" || { echo "bench_tav2mor: outputs differ on the big log" >&2; exit 1; }
med_t=$(median "${ts[@]}") med_a=$(median "${as[@]}") med_w=$(median "${ws[@]}")

fail=0
r_awk=$(ratio "$med_t" "$med_a")
r_wc=$(ratio "$med_t" "$med_w")
printf 'tav2mor %d records (%d bytes), medians of %d rounds: tav2mor %.3f s, %s %.3f s, wc -l %.3f s\n' \
    "$records" "$size" "$rounds" "$med_t" "$awk" "$med_a" "$med_w"
printf 'ratio tav2mor / %s %s (limit %s); tav2mor / wc -l %s (limit %s)\n' "$awk" "$r_awk" "$limit" "$r_wc" "$floor_limit"
within "$r_awk" "$limit" || { echo "bench_tav2mor: slower than $limit x awk" >&2; fail=1; }
within "$r_wc" "$floor_limit" || { echo "bench_tav2mor: slower than $floor_limit x wc -l" >&2; fail=1; }
echo "RATIO tav2mor/wc-l $r_wc $floor_limit max"

if [ "$scale" != 0 ]; then
    big_records=$((records * 10))
    mkdir -p "$cache"
    big="$cache/log-$big_records.log"
    if [ ! -s "$big" ]; then
        "$awk" -v records="$big_records" -v dirs=50000 -f "$here/gen-tavlog.awk" > "$big.tmp"
        mv "$big.tmp" "$big"
    fi
    rm -f "$log" "$work/AGENDA.AWK"
    big_size=$(stat -c %s "$big")
    cat "$big" > /dev/null
    ts10=() ws10=()
    for ((round = 0; round < 3; round++)); do
        fresh
        ts10+=("$(seconds run_tav2mor "$big")")
        ws10+=("$(seconds run_wc "$big")")
    done
    med_t10=$(median "${ts10[@]}") med_w10=$(median "${ws10[@]}")
    r_wc10=$(ratio "$med_t10" "$med_w10")
    printf 'scale: %d and %d records (%d and %d bytes): tav2mor %.3f s and %.3f s, time ratio %s; wc -l %.3f s, tav2mor / wc -l %s (limit %s)\n' \
        "$records" "$big_records" "$size" "$big_size" "$med_t" "$med_t10" "$(ratio "$med_t10" "$med_t")" \
        "$med_w10" "$r_wc10" "$floor_limit"
    within "$r_wc10" "$floor_limit" || { echo "bench_tav2mor: slower than $floor_limit x wc -l on the 10x log" >&2; fail=1; }
    echo "RATIO tav2mor-10m/wc-l $r_wc10 $floor_limit max"
fi
exit $fail
