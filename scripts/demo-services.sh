#!/usr/bin/env bash
# The agenda's host services as a demo, on this machine alone:
#  1. the line simulator plays the Hayes modem and, behind it, a Unix shell
#     account in a network and mount namespace of its own (root only):
#     a real bash, the real telnet client, an archie server on port 23 of
#     archie.test, and the real mail handing every letter to exim4, which
#     delivers it into one mailbox;
#  2. MORVANE runs demo/services/AGENDA.1: a login script (LOGON.SCR) logs
#     on in place of the built-in logon, a script (TIDY.SCR) deletes files
#     on the account, an archie line (WEEK.ARC) searches the archie server
#     into ARCHIE.CAP, and a mail line (CLUB.TXT) mails one letter to each
#     of three recipients;
#  3. it shows where ARCHIE.CAP and the delivered letters are, and what
#     they hold.
# In a terminal MORVANE runs on screen; without one the same run is
# headless. Everything is left in demo-run/services/.
#
#   sudo scripts/demo-services.sh   (MORVANE_TIME_SCALE: 0.2 in a terminal,
#                                    0.05 headless; 1 is real time)
set -euo pipefail
demo_name=demo-services
source "$(dirname "${BASH_SOURCE[0]}")/demo-common.sh"
run="$root/demo-run/services"
[ "$(id -u)" = 0 ] || die "the shell account's own network namespace needs root"
need_built morvane linesim linesim-login archied
need_installed telnet
need_peers exim4-daemon-light exim4-config bsd-mailx

rm -rf "$run"
mkdir -p "$run/pc/DL" "$run/account"
cp "$root"/demo/services/* "$run/pc/"
printf 'scratch\n' > "$run/account/old-1.tmp"
printf 'scratch\n' > "$run/account/old-2.tmp"
printf 'keep me\n' > "$run/account/notes.txt"
printf '127.0.0.1\tlocalhost\n127.0.0.1\tarchie.test\n' > "$run/hosts"
sim_pid=""

# Stops whatever the demo started, on every way out.
cleanup() {
    if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null; fi
    return 0
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

say "1. the line simulator, its shell account in a network of its own"
MORVANE_TIME_SCALE="$scale" "$bin/linesim" --link "$run/com1" --sandbox "$run/account" \
    --peers "$peers" --hosts "$run/hosts" --mail-dir "$run/mail" \
    --daemon "$bin/archied --port 23 --name archie.test --index $root/tests/data/archie-index" \
    --await-port 23 --log "$run/linesim.log" 2>"$run/linesim.err" &
sim_pid=$!
for _ in $(seq 200); do [ -e "$run/com1" ] && break; sleep 0.1; done
[ -e "$run/com1" ] || die "the line simulator did not start: $(cat "$run/linesim.err")"
echo "the modem is at $run/com1; the account's home is $run/account"
echo "inside: archie.test is 127.0.0.1, its archie server on port 23; mail goes to $run/mail/mailboxes/mbox"

say "2. MORVANE runs demo/services/AGENDA.1"
sed 's/^/   /' "$run/pc/AGENDA.1"
[ "$visible" = 1 ] && sleep 2
status=0
if [ "$visible" = 1 ]; then
    (cd "$run/pc" && MORVANE_COM1="$run/com1" MORVANE_TIME_SCALE="$scale" "$bin/morvane") || status=$?
else
    (cd "$run/pc" && MORVANE_COM1="$run/com1" MORVANE_TIME_SCALE="$scale" setsid "$bin/morvane" \
        </dev/null >"$run/pc/morvane.out" 2>&1) || status=$?
fi
[ "$status" = 0 ] || echo "demo-services: MORVANE ended with status $status" >&2

# exim delivers each letter in a process of its own: give the last a moment.
for _ in $(seq 50); do
    [ "$(grep -c '^Envelope-to: ' "$run/mail/mailboxes/mbox" 2>/dev/null)" -ge 3 ] && break
    sleep 0.1
done

say "3. what came of it"
ok=1
if grep -q 'Logging onto Internet site' "$run/pc/MORVANE.LOG"; then
    echo "  the built-in logon ran: LOGON.SCR did not replace it" >&2; ok=0
else
    echo "  logon: LOGON.SCR logged on; the built-in logon was skipped"
fi
if [ -e "$run/account/old-1.tmp" ] || [ ! -e "$run/account/notes.txt" ]; then
    echo "  TIDY.SCR: the *.tmp files were not deleted" >&2; ok=0
else
    echo "  TIDY.SCR: old-1.tmp and old-2.tmp deleted on the account, notes.txt kept"
fi
if grep -q 'pkz204g.exe' "$run/pc/ARCHIE.CAP" 2>/dev/null && grep -q 'lha213.exe' "$run/pc/ARCHIE.CAP"; then
    echo "  archie: ARCHIE.CAP holds the servers list and both searches"
else
    echo "  archie: ARCHIE.CAP lacks the answers" >&2; ok=0
fi
letters=$(grep -c '^Envelope-to: ' "$run/mail/mailboxes/mbox" 2>/dev/null || true)
if [ "$letters" = 3 ]; then
    echo "  mail: 3 letters delivered, to $(grep '^Envelope-to: ' "$run/mail/mailboxes/mbox" | cut -d' ' -f2 | tr '\n' ' ')"
else
    echo "  mail: ${letters:-0} letters delivered, not 3" >&2; ok=0
fi

say "where everything is"
cat <<EOT
  $run/pc/ARCHIE.CAP           the archie answers (CR LF line ends)
  $run/mail/mailboxes/mbox     the delivered letters, each with its Envelope-to
  $run/mail/log/mainlog        exim's log of each letter taken in and delivered
  $run/pc/MORVANE.LOG          the activity log: every status line and all the host said
  $run/pc/ERROR.LOG            the failures (it grows across runs)
  $run/pc/                     the agenda, the scripts, the archie and mail files
  $run/account/                the shell account's home
EOT
echo
echo "ARCHIE.CAP:"
tr -d '\r' < "$run/pc/ARCHIE.CAP" | sed 's/^/  /'
echo
echo "The first letter:"
awk 'NR > 1 && /^From / { exit } { print "  " $0 }' "$run/mail/mailboxes/mbox"
[ "$ok" = 1 ] && [ "$status" = 0 ] || die "the demo did not do all it should"
echo
echo "The services are done: a scripted logon, a script, an archie search and a mailing."
