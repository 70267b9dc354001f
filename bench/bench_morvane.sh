#!/usr/bin/env bash
# MORVANE's receive path and idle wait, in a real terminal (tmux, 80 x 25)
# and headless, on a pseudo-terminal line:
#   - a silent wait costs under 0.5% of one core (CPU per real second,
#     at MORVANE_TIME_SCALE=1, for IDLE_SECONDS real seconds, default 60);
#   - host text goes through waitfor with ten patterns, proc_rxch, the
#     activity log, the host area and the renderer at 20 MB/s or more;
#   - memory stays flat: the max RSS after 200 MB is within 1 MB of the
#     max RSS after 20 MB;
#   - headless, the same path beside a bare reader of the same kind of line
#     waiting for the same end marker (bench_morvane bare), alternating
#     rounds (ROUNDS, default 9: one round in several runs slow on a shared
#     machine), medians: at least 80% of the bare reader;
#   - in the same rounds `expect` waiting for the marker in the same text
#     on the pseudo-terminal it spawns its writer on: at least 4 times it;
#   - in the terminal, at least 50% of the bare reader's median.
#
#   bench/bench_morvane.sh [BUILD_DIR]    (IDLE_SECONDS=N to shorten the wait)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${1:-$here/../build}"
bin="$(cd "$build" && pwd)/bin/bench_morvane"
idle="${IDLE_SECONDS:-60}"
[ -x "$bin" ] || { echo "bench_morvane: no $bin (build the bench_morvane target first)" >&2; exit 1; }
command -v tmux >/dev/null || { echo "bench_morvane: tmux is not installed" >&2; exit 1; }
command -v expect >/dev/null || { echo "bench_morvane: expect is not installed" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/bench-morvane.XXXXXX")"
sock="bench-morvane-$$"
trap 'tmux -L "$sock" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
term=tmux-256color
infocmp "$term" >/dev/null 2>&1 || term=screen-256color

# Runs the bench program in an 80 x 25 tmux terminal; prints its figures.
in_terminal() {
    local name="$1"; shift
    rm -f "$work/$name"
    tmux -u -L "$sock" -f /dev/null new-session -d -s "$name" -x 80 -y 25 \
        "cd '$work' && env LANG=C.UTF-8 TERM=$term MORVANE_TIME_SCALE=1 '$bin' $* 2> '$work/$name.tmp'; mv '$work/$name.tmp' '$work/$name'; sleep 600"
    for _ in $(seq 1 $(( (idle + 120) * 4 ))); do
        [ -s "$work/$name" ] && break
        sleep 0.25
    done
    tmux -L "$sock" kill-session -t "$name" 2>/dev/null || true
    [ -s "$work/$name" ] || { echo "bench_morvane: no result from '$*' in the terminal" >&2; exit 1; }
    cat "$work/$name"
}
# Runs the bench program headless; prints its figures.
headless() {
    (cd "$work" && MORVANE_TIME_SCALE=1 "$bin" "$@" 2>&1 >/dev/null </dev/null)
}

status=0
# Fails the run, saying why, when VALUE is under GOAL.
at_least() {
    if awk -v v="$1" -v g="$2" 'BEGIN { exit !(v < g) }'; then
        echo "bench_morvane: $3 (at least $2)" >&2
        status=1
    fi
}
idle_line="$(in_terminal idle idle "$idle")"
echo "$idle_line"
share="$(echo "$idle_line" | sed -n 's/.* \([0-9.]*\)% of one core.*/\1/p')"
if awk -v s="$share" 'BEGIN { exit !(s >= 0.5) }'; then
    echo "bench_morvane: a silent wait took $share% of one core (limit 0.5%)" >&2
    status=1
fi

# The median of the numbers given.
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
mbs() { sed -n 's/.*: \([0-9.]*\) MB\/s.*/\1/p'; }
# expect waiting for the end marker in the text the writer puts on the raw
# pseudo-terminal expect spawns it on: MB/s from the spawn to the match.
expect_rate() {
    (cd "$work" && MEGABYTES="$1" BIN="$bin" expect -c '
        log_user 0
        set stty_init raw
        set timeout 600
        set start [clock milliseconds]
        spawn -noecho $env(BIN) write $env(MEGABYTES)
        expect {
            -exact "END-OF-BENCH-STREAM" {
                set ms [expr {max([clock milliseconds] - $start, 1)}]
                puts [format "expect %s MB (headless): %.1f MB/s" $env(MEGABYTES) [expr {$env(MEGABYTES) * 1000.0 / $ms}]]
            }
            timeout { puts "expect: no end marker"; exit 1 }
            eof { puts "expect: no end marker"; exit 1 }
        }' </dev/null)
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }'; }
rxs=() bares=() expects=()
for ((round = 0; round < ${ROUNDS:-9}; round++)); do
    rxs+=("$(headless rx 200 | mbs)")
    bares+=("$(headless bare 200 | mbs)")
    expects+=("$(expect_rate 200 | mbs)")
done
rx_med="$(median "${rxs[@]}")" bare_med="$(median "${bares[@]}")" expect_med="$(median "${expects[@]}")"
floor_ratio="$(ratio "$rx_med" "$bare_med")"
expect_ratio="$(ratio "$rx_med" "$expect_med")"
echo "headless, 200 MB, medians of ${ROUNDS:-9} rounds: receive path $rx_med MB/s, bare reader $bare_med MB/s, ratio $floor_ratio (at least 0.80); expect $expect_med MB/s, ratio $expect_ratio (at least 4)"
echo "  each round, MB/s: receive path ${rxs[*]}; bare reader ${bares[*]}; expect ${expects[*]}"
echo "RATIO receive-path/bare-reader $floor_ratio 0.80 min"
echo "RATIO receive-path/expect $expect_ratio 4 min"
at_least "$floor_ratio" 0.80 "the receive path reached $floor_ratio of the bare reader"
at_least "$expect_ratio" 4 "the receive path reached $expect_ratio times expect"

headless rx 20
rx20="$(in_terminal rx20 rx 20)"
echo "$rx20"
rx200="$(in_terminal rx200 rx 200)"
echo "$rx200"
rate="$(echo "$rx200" | sed -n 's/.*: \([0-9.]*\) MB\/s.*/\1/p')"
rss20="$(echo "$rx20" | sed -n 's/.*max RSS \([0-9.]*\) MB.*/\1/p')"
rss200="$(echo "$rx200" | sed -n 's/.*max RSS \([0-9.]*\) MB.*/\1/p')"
tmux_ratio="$(ratio "$rate" "$bare_med")"
echo "in the terminal, 200 MB: receive path $rate MB/s, bare reader (headless median) $bare_med MB/s, ratio $tmux_ratio (at least 0.50)"
echo "RATIO receive-path-tmux/bare-reader $tmux_ratio 0.50 min"
at_least "$tmux_ratio" 0.50 "the receive path in the terminal reached $tmux_ratio of the bare reader"
at_least "$rate" 20 "receiving took $rate MB/s in the terminal"
if awk -v a="$rss20" -v b="$rss200" 'BEGIN { exit !(b > a + 1.0) }'; then
    echo "bench_morvane: max RSS grew from $rss20 MB (20 MB) to $rss200 MB (200 MB)" >&2
    status=1
fi
[ "$status" -eq 0 ] && echo "ok: idle $share% of a core; $rate MB/s; max RSS $rss20 -> $rss200 MB"
exit "$status"
