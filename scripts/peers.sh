#!/usr/bin/env bash
# Unpacks the daemons the tests and demos run as peers into a build tree:
# the Debian packages of MORVANE_PEER_PACKAGES (scripts/packages.sh) are
# fetched with `apt-get download` and unpacked with `dpkg-deb -x`, never
# installed, so none of them enables a service, writes an inetd line or
# runs a maintainer script on this machine. Their libraries come from
# packages that start nothing (MORVANE_PEER_LIBRARIES, installed by
# ensure_packages).
#
#   scripts/peers.sh BUILD_DIR [PACKAGE...]
#       fills BUILD_DIR/peers/root with PACKAGEs (default: all the list's)
#
# The tests and linesim's --peers lay BUILD_DIR/peers/root over the
# machine's /usr, /etc and /var inside their own mount namespaces, so each
# daemon finds its files where its package put them; outside, the tests
# run a peer by its path in the tree (tests/support/peers.h). What a
# maintainer script would have linked in (bsd-mailx as `mail`) is linked
# the same way inside the tree. Nothing is written outside BUILD_DIR.
set -euo pipefail
root_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:?usage: $0 BUILD_DIR [PACKAGE...]}"
shift
# shellcheck source=packages.sh
source "$root_dir/scripts/packages.sh"
dest="$build/peers"
tree="$dest/root"
packages=("$@")
[ ${#packages[@]} -gt 0 ] || packages=("${MORVANE_PEER_PACKAGES[@]}")

# "package version" lines, as apt would fetch them now.
candidates() {
    apt-cache policy "$@" 2>/dev/null |
        awk '/^[^ ]/ { name = $1; sub(":$", "", name) } /Candidate:/ && $2 != "(none)" { print name, $2 }'
}
wanted="$(candidates "${packages[@]}")"
have="$(cat "$dest/unpacked" 2>/dev/null || true)"
# Up to date when every wanted package lies unpacked at that version.
if [ -n "$wanted" ] && [ -d "$tree" ] && [ -z "$(comm -23 <(sort <<<"$wanted") <(sort <<<"$have"))" ]; then
    exit 0
fi
# Otherwise the tree is made again, with what it held before.
while read -r name _; do
    [ -n "$name" ] && ! printf '%s\n' "${packages[@]}" | grep -qx "$name" && packages+=("$name")
done <<<"$have"

# Run as root, apt fetches as its own user, which may not write here.
as=()
[ "$(id -u)" -eq 0 ] && as=(-o APT::Sandbox::User=root)
mkdir -p "$dest/debs"
(
    cd "$dest/debs"
    rm -f ./*.deb
    apt-get download -qq "${as[@]}" "${packages[@]}" 2>/dev/null ||
        { [ "$(id -u)" -eq 0 ] && apt-get update -qq && apt-get download -qq "${as[@]}" "${packages[@]}"; }
)
rm -rf "$tree" "$dest/unpacked"
mkdir -p "$tree"
for deb in "$dest"/debs/*.deb; do dpkg-deb -x "$deb" "$tree"; done
# As on a merged-/usr system, what a package puts in /bin, /sbin or /lib
# lies under /usr (so the overlay of /usr shows it), the old places links.
for d in bin sbin lib; do
    if [ -d "$tree/$d" ] && [ ! -L "$tree/$d" ]; then
        mkdir -p "$tree/usr/$d"
        cp -a "$tree/$d/." "$tree/usr/$d/"
        rm -rf "${tree:?}/$d"
        ln -s "usr/$d" "$tree/$d"
    fi
done
# What bsd-mailx's maintainer script would link: it is the system's `mail`.
if [ -x "$tree/usr/bin/bsd-mailx" ]; then ln -sf bsd-mailx "$tree/usr/bin/mail"; fi

missing=()
for p in "${packages[@]}"; do compgen -G "$dest/debs/${p}_*.deb" >/dev/null || missing+=("$p"); done
[ ${#missing[@]} -eq 0 ] || { echo "peers: ${missing[*]} not fetched" >&2; exit 1; }
candidates "${packages[@]}" > "$dest/unpacked"
echo "peers: ${packages[*]} unpacked in $tree"
