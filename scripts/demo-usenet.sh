#!/usr/bin/env bash
# Usenet binaries, finger and the list requests as a demo, on this machine alone (needs root: the
# shell account gets a network and mount namespace of its own):
#  1. inside the namespace, real daemons on loopback: leafnode (behind
#     socat) with a newsgroup of uuencoded postings, in.fingerd with a
#     user whose plan is the day's statistics, exim4 for the account's
#     mail;
#  2. the line simulator with the shell account: the real nn, finger and
#     mail;
#  3. MORVANE runs demo/USENET.1: it fetches a Usenet binary through
#     nn's :decode, captures a finger answer into FINGER.CAP, asks for
#     today's statistics (TODAY.CAP) and the Internet list by mail, and
#     carries the decoded file home by ZMODEM;
#  4. the decoded file is compared with the original, the captures shown,
#     and the request letter read back from the mailbox.
# Everything is left in demo-run/usenet/.
#
#   scripts/demo-usenet.sh      (MORVANE_TIME_SCALE as for scripts/demo.sh)
set -euo pipefail
demo_name=demo-usenet
source "$(dirname "${BASH_SOURCE[0]}")/demo-common.sh"
run="$root/demo-run/usenet"
news="$root/tests/data/news"
[ "$(id -u)" -eq 0 ] || die "the account's namespace needs root (run as root, or see scripts/demo.sh)"
need_built morvane linesim linesim-login dsz
need_installed nn socat finger sz rz
need_peers leafnode fingerd exim4-daemon-light exim4-config bsd-mailx

rm -rf "$run"
mkdir -p "$run/pc/DL" "$run/account/bin" "$run/account/.nn" "$run/spool/alt/binaries/morvane" \
    "$run/leafnode" "$run/users/today" "$run/users/alice" "$run/mail"
for sub in leaf.node message.id out.going temp.files failed.postings interesting.groups; do
    mkdir -p "$run/spool/$sub"
done
chmod 755 "$run" "$run/users" "$run/users/today" "$run/users/alice"
cp "$root/demo/USENET.1" "$root/demo/MORVANE.CFG" "$run/pc/"
sim_pid=""
cleanup() {
    if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

say "1. the account's Internet"
# The news spool of the fixture group, leafnode's configuration.
cp "$news"/spool/[0-9]* "$news/spool/.overview" "$run/spool/alt/binaries/morvane/"
cp "$news/spool/groupinfo" "$run/spool/leaf.node/groupinfo"
chown -R news:news "$run/spool"
printf 'server = upstream.news.morvane.home.arpa\nhostname = news.morvane.home.arpa\nexpire = 20\n' \
    > "$run/leafnode/config"
chown root:news "$run/leafnode/config" && chmod 640 "$run/leafnode/config"
# nn as after its first run: a file missing parts is reported INCOMPLETE,
# and its messages wait for a key rather than for seconds of its own.
printf 'set decode-keep 1\nset confirm-messages\n' > "$run/account/.nn/init"
ln -sf /usr/bin/nn "$run/account/bin/nn"
# Finger users of the namespace's own /etc/passwd.
cp /etc/passwd "$run/passwd"
echo "today:x:2101:2101:Today's Statistics:$run/users/today:/bin/sh" >> "$run/passwd"
echo "alice:x:2102:2102:Alice Example:$run/users/alice:/bin/sh" >> "$run/passwd"
for i in $(seq 1 40); do
    printf 'Statistics line %d: %d sites up, %d files fetched today\n' "$i" $((i * 7)) $((i * 53))
done > "$run/users/today/.plan"
printf 'Reading news.\nBack on Monday.\n' > "$run/users/alice/.plan"
chmod 644 "$run/users/today/.plan" "$run/users/alice/.plan"
printf 'domain morvane.home.arpa\n' > "$run/resolv.conf"
cat > "$run/hosts" <<EOF
127.0.0.1	localhost
127.0.0.1	news news.morvane.home.arpa
127.0.0.1	stats.example users.example
EOF
echo "leafnode serves alt.binaries.morvane on news:119; in.fingerd answers on stats.example:79"

say "2. the line simulator with its shell account"
MORVANE_TIME_SCALE="$scale" "$bin/linesim" --link "$run/com1" --sandbox "$run/account" \
    --log "$run/linesim.log" --peers "$peers" --hosts "$run/hosts" \
    --bind "$run/resolv.conf:/etc/resolv.conf" --bind "$run/spool:/var/spool/news" \
    --bind "$run/leafnode:/etc/news/leafnode" --bind "$run/passwd:/etc/passwd" \
    --mail-dir "$run/mail" \
    --daemon "exec socat TCP-LISTEN:119,bind=127.0.0.1,reuseaddr,fork EXEC:/usr/sbin/leafnode,su=news,nofork" \
    --await-port 119 \
    --daemon "exec socat TCP-LISTEN:79,bind=127.0.0.1,reuseaddr,fork EXEC:/usr/sbin/in.fingerd,su=nobody,nofork,stderr" \
    --await-port 79 2>"$run/linesim.err" &
sim_pid=$!
for _ in $(seq 300); do [ -e "$run/com1" ] && break; sleep 0.1; done
[ -e "$run/com1" ] || die "the line simulator did not start: $(cat "$run/linesim.err")"
echo "the modem is at $run/com1; the account's home is $run/account"

say "3. MORVANE runs USENET.1"
sed 's/^/   /' "$run/pc/USENET.1"
[ "$visible" = 1 ] && sleep 2
status=0
export MORVANE_STATS_FINGER=today@stats.example
if [ "$visible" = 1 ]; then
    (cd "$run/pc" && MORVANE_COM1="$run/com1" MORVANE_TIME_SCALE="$scale" "$bin/morvane" USENET.1) ||
        status=$?
else
    (cd "$run/pc" && MORVANE_COM1="$run/com1" MORVANE_TIME_SCALE="$scale" setsid "$bin/morvane" USENET.1 \
        </dev/null >"$run/pc/morvane.out" 2>&1) || status=$?
fi
[ "$status" = 0 ] || echo "demo: MORVANE ended with status $status" >&2

say "4. what came home ($run/pc)"
ok=1
if cmp -s "$news/sunset.gif" "$run/pc/DL/sunset.gif"; then
    echo "sunset.gif: decoded by nn from three postings, arrived byte for byte"
else
    echo "sunset.gif: MISSING or different"; ok=0
fi
for cap in FINGER.CAP TODAY.CAP; do
    if [ -s "$run/pc/$cap" ]; then
        echo "--- $cap ($(wc -c < "$run/pc/$cap") bytes):"
        tr -d '\r' < "$run/pc/$cap" | head -12 | sed 's/^/   /'
    else
        echo "$cap: MISSING"; ok=0
    fi
done
if grep -q "^Subject: MORVANE is Great!" "$run/mail/mailboxes/mbox" 2>/dev/null; then
    echo "--- the list request, as the mailbox holds it:"
    grep -E "^(Envelope-to|Subject):|^Gimme" "$run/mail/mailboxes/mbox" | sed 's/^/   /'
else
    echo "the list request letter: MISSING"; ok=0
fi
grep -a -h "Success - List will be mailed\|Getting uuencoded file" "$run/pc/MORVANE.LOG" | sed 's/^/   log:/' || true
[ "$ok" = 1 ] && [ "$status" = 0 ] && { say "demo: all shown"; exit 0; }
die "something went wrong; see $run"
