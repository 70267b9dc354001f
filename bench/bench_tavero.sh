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
#   - the process stays under 64 MB;
#   - the scale point: the index build on that list and on one ten times
#     larger (cached beside it; about 1 GB at the default size), each side
#     by side with `wc -l`: at most 1.5 x `wc -l` on the larger one, under
#     32 MB there, and the ratio of the two sizes' times printed.
# Prints "RATIO find/grep-i-c" and, with the scale point,
# "RATIO index-build-10m/wc-l" for bench/run.sh.
#
#   bench/bench_tavero.sh [BUILD_DIR]     (LINES=N DIRS=N to change the list,
#                                          ROUNDS=N the rounds, SCALE=0 to
#                                          leave out the scale point)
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
    for f in "$root"/tavero/*.cpp "$root"/pc/*.cpp "$root"/scan/*.cpp; do
        [ "$(basename "$f")" = main.cpp ] || sources+=("$f")
    done
    "${CXX:-g++}" -std=c++20 -O2 -DNDEBUG -I"$root" -o "$bin" "$here/bench_tavero.cpp" "${sources[@]}" \
        -lncursesw -lpthread
fi
bin="$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")"

# The cached list of N lines in D directories: its path.
cached_list() {
    local path="$cache/list-$1-$2.idx"
    if [ ! -s "$path" ]; then
        python3 "$root/tests/data/gen-simlist" "$1" "$2" > "$path.tmp"
        mv "$path.tmp" "$path"
    fi
    echo "$path"
}
list="$(cached_list "$lines" "$dirs")"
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

if [ "${SCALE:-1}" != 0 ]; then
    big_list="$(cached_list $((lines * 10)) $((dirs * 10)))"
    # The index build alone, beside wc -l, in a directory of its own.
    build_only() {
        local dir="$work/scale-$2"
        mkdir -p "$dir"
        ln -sf "$1" "$dir/SIMIBM.IDX"
        cat "$1" > /dev/null
        (cd "$dir" && BENCH_BUILD_ONLY=1 BENCH_ROUNDS="${SCALE_ROUNDS:-3}" "$bin" SIMIBM.IDX "$needle")
    }
    small_out="$(build_only "$list" 1)"
    big_out="$(build_only "$big_list" 10)"
    rm -rf "$work/scale-1" "$work/scale-10"
    of() { awk -v k="$1" '$1 == k { print $2 }' <<<"$2"; }
    b1=$(of build_ms "$small_out") w1=$(of wc_l_ms "$small_out")
    b10=$(of build_ms "$big_out") w10=$(of wc_l_ms "$big_out") rss10=$(of max_rss_kb "$big_out")
    r10=$(awk -v a="$b10" -v w="$w10" 'BEGIN { printf "%.2f", (w > 0 ? a / w : 0) }')
    printf 'scale: %s and %s lines (%s and %s bytes): index build %s ms and %s ms, time ratio %s\n' \
        "$lines" "$((lines * 10))" "$size" "$(stat -L -c %s "$big_list")" "$b1" "$b10" \
        "$(awk -v a="$b10" -v b="$b1" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
    printf '%-44s %10s ms   (wc -l: %s ms, %s x wc -l, limit 1.5; on the smaller list %s ms, %s ms)\n' \
        "index build on the larger list" "$b10" "$w10" "$r10" "$b1" "$w1"
    printf '%-44s %10s kB   (limit 32768 kB)\n' "peak resident memory on the larger list" "$rss10"
    echo "RATIO index-build-10m/wc-l $r10 1.5 max"
    awk -v r="$r10" 'BEGIN { exit !(r <= 1.5) }' || { echo "FAIL: index build on the larger list over 1.5 x wc -l"; fail=1; }
    [ "$rss10" -lt 32768 ] || { echo "FAIL: memory on the larger list over 32 MB"; fail=1; }
fi
exit $fail
