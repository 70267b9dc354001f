#!/usr/bin/env bash
# GNU Mailutils and busybox are among the peers scripts/peers.sh unpacks;
# this name stays for the habit of running it once per build tree.
exec "$(dirname "${BASH_SOURCE[0]}")/peers.sh" "$@"
