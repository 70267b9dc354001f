#!/usr/bin/env bash
# TAVERO on a generated list of 1,000,000 lines in 5,000 directories,
# side by side with grep on the same file (the two in turns, ROUNDS rounds,
# default 9, medians compared):
#   - the index build takes at most 2 x `grep -c ,`;
#   - a start with a valid index draws the directory list in under 50 ms
#     and reads the index and the last directory's lines (the check that
#     the index reaches the list's end), not the list;
#   - Find from the first directory to the match in the last takes at most
#     1.5 x `grep -i -c` for the same text;
#   - the process stays under 64 MB.
#
#   bench/bench_tavero.sh [BUILD_DIR]     (LINES=N DIRS=N to change the list,
#                                          ROUNDS=N the rounds)
# Uses BUILD_DIR/bin/bench_tavero when it is there, else builds an
# optimised one from the sources; the list is cached in
# ${BENCH_CACHE:-/tmp/tavero-bench}. Fails when a target is missed.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
lines="${LINES:-1000000}"
dirs="${DIRS:-5000}"
rounds="${ROUNDS:-9}"
cache="${BENCH_CACHE:-/tmp/tavero-bench}"
needle=LASTNEEDLE
mkdir -p "$cache"

work="$(mktemp -d "${TMPDIR:-/tmp}/bench-tavero.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# The bench program: the build's, or one built here, optimised, from the
# viewer's sources and the platform's.
bin="${1:+$1/bin/bench_tavero}"
if [ -z "$bin" ] || [ ! -x "$bin" ]; then
    bin="$work/bench_tavero"
    sources=()
    for f in "$root"/tavero/*.cpp "$root"/pc/*.cpp; do
        [ "$(basename "$f")" = main.cpp ] || sources+=("$f")
    done
    "${CXX:-g++}" -std=c++20 -O2 -DNDEBUG -I"$root" -o "$bin" "$here/bench_tavero.cpp" "${sources[@]}" \
        -lncursesw -lpthread
fi
bin="$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")"

list="$cache/list-$lines-$dirs.idx"
if [ ! -s "$list" ]; then
    python3 "$root/tests/data/gen-simlist" "$lines" "$dirs" > "$list.tmp"
    mv "$list.tmp" "$list"
fi
ln -s "$list" "$work/SIMIBM.IDX"
cat "$list" > /dev/null  # the same warm page cache for everyone

out="$(cd "$work" && BENCH_ROUNDS="$rounds" "$bin" SIMIBM.IDX "$needle")"
get() { awk -v k="$1" '$1 == k { print $2 }' <<<"$out"; }
build=$(get build_ms); grep_c=$(get grep_c_ms); grep_i=$(get grep_i_ms); start=$(get start_ms); start_read=$(get start_bytes_read)
find=$(get find_ms); rss=$(get max_rss_kb); ndirs=$(get directories)
size=$(stat -L -c %s "$list")
index_size=$(( 16 + 38 * ndirs ))

printf 'list: %s lines, %s directories, %s bytes; medians of %s rounds\n' "$lines" "$ndirs" "$size" "$(get rounds)"
# "LIMIT ms, RATIO x grep" for a figure against k x grep's.
limit() { awk -v a="$1" -v g="$2" -v k="$3" 'BEGIN { printf "limit %.1f ms, %.2f x grep", k * g, (g > 0 ? a / g : 0) }'; }
printf '%-44s %10s ms   (grep -c , : %s ms, %s)\n' "index build" "$build" "$grep_c" "$(limit "$build" "$grep_c" 2)"
printf '%-44s %10s ms   (limit 50 ms)\n' "start with a valid index, list drawn" "$start"
printf '%-44s %10s bytes (index %s bytes, list %s)\n' "bytes read by that start" "$start_read" "$index_size" "$size"
printf '%-44s %10s ms   (grep -i -c %s: %s ms, %s)\n' "find first directory -> match in the last" \
    "$find" "$needle" "$grep_i" "$(limit "$find" "$grep_i" 1.5)"
printf '%-44s %10s kB   (limit 65536 kB)\n' "peak resident memory" "$rss"

echo "RATIO find/grep-i-c $(awk -v a="$find" -v g="$grep_i" 'BEGIN { printf "%.2f", (g > 0 ? a / g : 0) }') 1.5 max"

fail=0
awk -v a="$build" -v g="$grep_c" 'BEGIN { exit !(a <= 2 * g) }' || { echo "FAIL: index build over 2 x grep -c ,"; fail=1; }
awk -v a="$start" 'BEGIN { exit !(a < 50) }' || { echo "FAIL: start over 50 ms"; fail=1; }
[ "$start_read" -lt $(( index_size + 65536 )) ] || { echo "FAIL: the start read more than the index and a buffer of the list"; fail=1; }
awk -v a="$find" -v g="$grep_i" 'BEGIN { exit !(a <= 1.5 * g) }' || { echo "FAIL: find over 1.5 x grep -i -c"; fail=1; }
[ "$rss" -lt 65536 ] || { echo "FAIL: memory over 64 MB"; fail=1; }
exit $fail
