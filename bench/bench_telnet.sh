#!/usr/bin/env bash
# The telnet line's cost: 20 MiB by ZMODEM (lrzsz's sz on the far end,
# dsz on MORVANE's end of the line) over a telnet: line through the real
# telnetd, against the same transfer over a tcp: line with sz straight on
# the socket. Beside them, sz on
# a pseudo-terminal behind script(1) on a tcp: line, as a shell account's
# sz behind a virtual modem would run: telnetd's far end has such a
# terminal too. Then where the time goes: the same telnet: transfer
# through plain_telnetd (a telnet server with no pseudo-terminal: the
# cost of this end, the line's relay and its codec), and telnetd's own
# ceiling: 20 MiB by cat (terminal raw) through telnetd, read by the
# line itself with no relay and no receiver, against the tcp: transfer.
# No client can bring ZMODEM through telnetd above that ceiling. The
# target: the telnet: line at >= 80% of tcp: where the server adds no
# terminal of its own (plain_telnetd); the figures through telnetd are
# shown beside it, with telnetd's ceiling.
# Alternating rounds, medians.
#
#   bench/bench_telnet.sh [BUILD_DIR]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
rounds="${ROUNDS:-5}"
# inetutils telnetd, unpacked by scripts/peers.sh.
telnetd="$build/peers/root/usr/sbin/telnetd"
for need in "$build/bin/bench_line" "$build/bin/plain_telnetd" "$build/bin/test-inetd" "$build/bin/dsz" "$telnetd"; do
    [ -x "$need" ] || { echo "bench_telnet: $need is missing (scripts/peers.sh $build unpacks telnetd)" >&2; exit 1; }
done
for tool in sz script stty; do
    command -v "$tool" >/dev/null || { echo "bench_telnet: $tool is missing" >&2; exit 1; }
done

work="$(mktemp -d)"
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
head -c $((20 * 1024 * 1024)) /dev/urandom > "$work/payload.bin"
mkdir -p "$work/rx"

# The far ends; each session stays a moment after sz, as a shell
# account's would.
printf '#!/bin/sh\ncd %q && sz -q payload.bin; sleep 5\n' "$work" > "$work/send.sh"
printf '#!/bin/sh\nexec script -qfec %q /dev/null\n' "$work/send.sh" > "$work/send-pty.sh"
printf '#!/bin/sh\ncd %q && stty raw -echo && cat payload.bin; sleep 5\n' "$work" > "$work/cat.sh"
chmod +x "$work/send.sh" "$work/send-pty.sh" "$work/cat.sh"
"$build/bin/test-inetd" "$work/raw.port" "$work/send.sh" & pids+=($!)
"$build/bin/test-inetd" "$work/tcp.port" "$work/send-pty.sh" & pids+=($!)
"$build/bin/test-inetd" "$work/telnet.port" "$telnetd" -h -E "$work/send.sh" & pids+=($!)
"$build/bin/test-inetd" "$work/plain.port" "$build/bin/plain_telnetd" "$work/send.sh" & pids+=($!)
"$build/bin/test-inetd" "$work/ceiling.port" "$telnetd" -h -E "$work/cat.sh" & pids+=($!)
for f in raw.port tcp.port telnet.port plain.port ceiling.port; do
    for _ in $(seq 100); do [ -s "$work/$f" ] && break; sleep 0.05; done
done
raw="tcp:127.0.0.1:$(cat "$work/raw.port")"
tcp="tcp:127.0.0.1:$(cat "$work/tcp.port")"
telnet="telnet:127.0.0.1:$(cat "$work/telnet.port")"
plain="telnet:127.0.0.1:$(cat "$work/plain.port")"
ceiling="telnet:127.0.0.1:$(cat "$work/ceiling.port")"

# One transfer over the line `$1`; its seconds are appended to file `$2`.
one() {
    rm -f "$work/rx/payload.bin"
    "$build/bin/bench_line" "$1" "$work/rx" "$build/bin/dsz" >> "$2" 2>> "$work/receiver.err" || { echo "bench_telnet: the transfer over $1 failed" >&2; exit 1; }
    cmp -s "$work/payload.bin" "$work/rx/payload.bin" || { echo "bench_telnet: $1 delivered a different file" >&2; exit 1; }
}
# The same payload by cat through telnetd, read by the line itself.
drain() {
    "$build/bin/bench_line" "$1" --drain "$work/payload.bin" >> "$2" 2>> "$work/receiver.err" || { echo "bench_telnet: the stream over $1 failed" >&2; exit 1; }
}
for _ in $(seq "$rounds"); do
    one "$tcp" "$work/tcp.times"
    one "$telnet" "$work/telnet.times"
    one "$raw" "$work/raw.times"
    one "$plain" "$work/plain.times"
    drain "$ceiling" "$work/ceiling.times"
done
median() { sort -g "$1" | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
awk -v tcp="$(median "$work/tcp.times")" -v tel="$(median "$work/telnet.times")" -v raw="$(median "$work/raw.times")" \
    -v plain="$(median "$work/plain.times")" -v cap="$(median "$work/ceiling.times")" 'BEGIN {
    mib = 20
    printf "20 MiB by ZMODEM: tcp: %.3f s (%.1f MiB/s), telnet: through telnetd %.3f s (%.1f MiB/s)\n", raw, mib / raw, tel, mib / tel
    printf "beside them, tcp: with sz on a pseudo-terminal: %.3f s (%.1f MiB/s)\n", tcp, mib / tcp
    ratio = raw / tel
    printf "telnet: through telnetd at %.0f%% of tcp\n", ratio * 100
    printf "this end: telnet: through plain_telnetd (no pseudo-terminal) %.3f s (%.1f MiB/s), %.0f%% of tcp (target >= 80%%)\n", plain, mib / plain, raw / plain * 100
    printf "telnetd ceiling: 20 MiB by cat through telnetd to the bare line %.3f s (%.1f MiB/s): telnet at most %.0f%% of tcp\n", cap, mib / cap, raw / cap * 100
    printf "telnet: through telnetd at %.0f%% of that ceiling\n", cap / tel * 100
    printf "RATIO telnet-line/tcp %.2f 0.80 min\n", raw / plain
    exit raw / plain >= 0.8 ? 0 : 1
}'
