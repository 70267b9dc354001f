#!/usr/bin/env bash
# Unpacks the shell-account programs of today's hosts that the tests run
# MORVANE against but that this machine does not install: GNU Mailutils'
# `mail` (installed, it would take /usr/bin/mail from bsd-mailx) and
# busybox (its telnetd, as on routers and small boards). Each package is
# fetched with `apt-get download` together with those of its libraries
# the machine lacks, and unpacked with `dpkg-deb -x`; nothing is
# installed and no service is started. The tests find the programs under
# BUILD_DIR/host-peers/root and run them with its libraries.
#
#   scripts/host-peers.sh BUILD_DIR     fills BUILD_DIR/host-peers/root
set -euo pipefail
build="${1:?usage: $0 BUILD_DIR}"
dest="$build/host-peers"
wanted=(mailutils busybox-static)
binaries=(usr/bin/mail.mailutils bin/busybox)

have_all() {
  local b
  for b in "${binaries[@]}"; do [ -x "$dest/root/$b" ] || return 1; done
}
have_all && exit 0

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

# The wanted packages and, through their dependencies, every package
# among them that is not installed here.
declare -A seen=()
queue=("${wanted[@]}")
fetch=()
while [ ${#queue[@]} -gt 0 ]; do
  p="${queue[0]}"
  queue=("${queue[@]:1}")
  [ -n "${seen[$p]:-}" ] && continue
  seen[$p]=1
  fetch+=("$p")
  while read -r dep; do
    [ -n "$dep" ] && [ -z "${seen[$dep]:-}" ] && ! installed "$dep" && queue+=("$dep")
  done < <(apt-cache depends --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces \
             --no-enhances "$p" 2>/dev/null | sed -n 's/^ *|\{0,1\}Depends: \([^<][^ ]*\)$/\1/p')
done

# Run as root, apt fetches as its own user, which may not write here.
as=()
[ "$(id -u)" -eq 0 ] && as=(-o APT::Sandbox::User=root)
mkdir -p "$dest/debs"
(
  cd "$dest/debs"
  rm -f ./*.deb
  apt-get download "${as[@]}" "${fetch[@]}" 2>/dev/null ||
    { [ "$(id -u)" -eq 0 ] && apt-get update -qq && apt-get download "${as[@]}" "${fetch[@]}"; }
)
rm -rf "$dest/root"
for deb in "$dest"/debs/*.deb; do dpkg-deb -x "$deb" "$dest/root"; done
have_all || { echo "host-peers: ${binaries[*]} missing after unpacking" >&2; exit 1; }
echo "host-peers: ${wanted[*]} unpacked in $dest/root (${#fetch[@]} packages)"
