#!/usr/bin/env bash
# Times morvane-check on a 1,000,000-line agenda beside an awk program that
# prints two messages a line (the floor: reading the lines and writing as
# much), in alternating rounds (ROUNDS, default 3), medians of CPU time
# compared; then a tenth of the agenda, to see the time grow with the
# lines and no more.
# With /usr/bin/time, the peak memory of both sizes too.
#
#   bench/bench_agendacheck.sh [BUILD_DIR]
# Fails when morvane-check takes more than 6 times the awk program's time,
# or the large agenda more than 12 times the small one's.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${1:-$here/../build}"
bin="$(cd "$build" && pwd)/bin/morvane-check"
rounds="${ROUNDS:-3}"
limit=6
scale_limit=12
[ -x "$bin" ] || { echo "bench_agendacheck: no $bin (build the morvane-check target first)" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/bench-agendacheck.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# An agenda of `lines` lines: sites, directories, gets, sends and waits.
make_agenda() {
    awk -v n="$1" 'BEGIN { for (i = 0; i < n; i++) { k = i % 5
        if (k == 0) print "ftp site" i ".example\r"; else if (k == 1) print "cd /pub/dir" i "\r"
        else if (k == 2) print "get F" i ".ZIP\r"; else if (k == 3) print "send echo " i "|\r"
        else print "wait 1\r" } }' > "$2"
}
make_agenda 1000000 "$work/BIG.1"
make_agenda 100000 "$work/SMALL.1"

# The CPU time (user and system) of a command in seconds: both programs
# are bound by the processor, and on a shared machine their wall time
# also holds whatever else ran meanwhile.
seconds() {
    local TIMEFORMAT='%3U %3S' t
    t=$( { time "$@" >/dev/null 2>&1 || true; } 2>&1 )
    awk -v t="$t" 'BEGIN { split(t, a, " "); printf "%.3f\n", a[1] + a[2] }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
floor() { awk '{ print FILENAME ":" NR ":1: " $1 ": " $2; print FILENAME ":" NR ": task" }' "$1"; }

check_times=() floor_times=() small_times=()
for ((r = 0; r < rounds; r++)); do
    check_times+=("$(seconds "$bin" "$work/BIG.1")")
    floor_times+=("$(seconds floor "$work/BIG.1")")
    small_times+=("$(seconds "$bin" "$work/SMALL.1")")
done
check=$(printf '%s\n' "${check_times[@]}" | median)
flr=$(printf '%s\n' "${floor_times[@]}" | median)
small=$(printf '%s\n' "${small_times[@]}" | median)
ratio=$(awk -v a="$check" -v b="$flr" 'BEGIN { printf "%.2f", a / b }')
growth=$(awk -v a="$check" -v b="$small" 'BEGIN { printf "%.2f", a / (b > 0 ? b : 0.001) }')
printf 'morvane-check, 1,000,000 lines   %8s s\n' "$check"
printf 'awk, two messages a line          %8s s\n' "$flr"
printf 'morvane-check, 100,000 lines     %8s s\n' "$small"
printf 'morvane-check / awk               %8s   (goal <= %s)\n' "$ratio" "$limit"
printf '1,000,000 / 100,000 lines          %8s   (goal <= %s)\n' "$growth" "$scale_limit"
if [ -x /usr/bin/time ]; then
    for f in SMALL BIG; do
        kb=$(/usr/bin/time -f '%M' "$bin" "$work/$f.1" 2>&1 >/dev/null | tail -1)
        printf 'peak memory, %-6s              %8s KB\n' "$f" "$kb"
    done
fi
ok=$(awk -v r="$ratio" -v l="$limit" -v g="$growth" -v s="$scale_limit" 'BEGIN { print (r <= l && g <= s) }')
[ "$ok" = 1 ] || { echo "bench_agendacheck: target missed" >&2; exit 1; }
