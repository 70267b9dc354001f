#!/usr/bin/env bash
# Times the screen path of a fast line: host text written into the PC screen
# with scrolling, the keyboard asked on every byte, and the renderer drawing
# into a real terminal (tmux) under the clock's flush rule; also headless.
#
#   bench/bench_renderer.sh [BUILD_DIR]     (MEGABYTES=N to change the size)
# Fails when the terminal run takes less than 20 MB/s.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${1:-$here/../build}"
bin="$(cd "$build" && pwd)/bin/pc_render_bench"
megabytes="${MEGABYTES:-200}"
limit=20
[ -x "$bin" ] || { echo "bench_renderer: no $bin (build the pc_render_bench target first)" >&2; exit 1; }
command -v tmux >/dev/null || { echo "bench_renderer: tmux is not installed" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/bench-renderer.XXXXXX")"
sock="bench-renderer-$$"
trap 'tmux -L "$sock" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT

echo "headless:"
"$bin" "$megabytes" 2>&1 >/dev/null | sed 's/^/  /'

term=tmux-256color
infocmp "$term" >/dev/null 2>&1 || term=screen-256color
tmux -u -L "$sock" -f /dev/null new-session -d -s bench -x 80 -y 25 \
    "env LANG=C.UTF-8 TERM=$term sh -c '\"$bin\" $megabytes 2> \"$work/result.tmp\"; mv \"$work/result.tmp\" \"$work/result\"'; sleep 600"
for _ in $(seq 1 600); do
    [ -s "$work/result" ] && break
    sleep 0.5
done
[ -s "$work/result" ] || { echo "bench_renderer: no result from the terminal run" >&2; exit 1; }
echo "in a terminal (tmux, 80 x 25):"
sed 's/^/  /' "$work/result"
rate="$(sed -n 's/.*: \([0-9.]*\) MB\/s.*/\1/p' "$work/result")"
if awk -v r="$rate" -v l="$limit" 'BEGIN { exit !(r < l) }'; then
    echo "bench_renderer: $rate MB/s is below $limit MB/s" >&2
    exit 1
fi
echo "ok: $rate MB/s (at least $limit MB/s)"
