#!/usr/bin/env bash
# Builds tcpser, the Hayes modem emulator whose ip232 port MORVANE's
# ip232: lines speak to, into a build tree for the tests. Debian 12 does
# not package it: its source lies in the shared peers folder beside the
# repository (../shared/peers/tcpser-src.tgz, or MORVANE_TCPSER_SOURCE)
# and is unpacked and built in
# BUILD_DIR/tcpser, never copied into the project.
#
#   scripts/tcpser.sh BUILD_DIR      makes BUILD_DIR/tcpser/tcpser
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:?usage: $0 BUILD_DIR}"
# The shared folder lies beside the clone (a worktree lies one level lower).
source_tgz="${MORVANE_TCPSER_SOURCE:-}"
for up in "$root/.." "$root/../.."; do
  [ -z "$source_tgz" ] && [ -f "$up/shared/peers/tcpser-src.tgz" ] && source_tgz="$up/shared/peers/tcpser-src.tgz"
done
source_tgz="${source_tgz:-$root/../shared/peers/tcpser-src.tgz}"
dest="$build/tcpser"
[ -x "$dest/tcpser" ] && [ "$dest/tcpser" -nt "$source_tgz" ] && exit 0
if [ ! -f "$source_tgz" ]; then
  echo "tcpser: no source at $source_tgz; the ip232 tests will skip" >&2
  exit 0
fi
rm -rf "$dest"
mkdir -p "$dest/src"
tar -xzf "$source_tgz" -C "$dest/src"
dir="$(dirname "$(find "$dest/src" -name Makefile -print -quit)")"
make -C "$dir" -j4 >"$dest/build.log" 2>&1 || { tail -20 "$dest/build.log" >&2; exit 1; }
cp "$dir/tcpser" "$dest/tcpser"
echo "tcpser: built in $dest"
