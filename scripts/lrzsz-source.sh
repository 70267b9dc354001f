#!/usr/bin/env bash
# Fetches Debian's source package of lrzsz (bookworm, with its security
# updates) into a build tree, for the differential test that holds dsz's
# offer scan to rz's own decoding: CMake builds that test's oracle from
# this source when it is there. The machine's apt configuration is left
# alone: apt runs on a source list, package lists and cache of its own
# under BUILD_DIR/lrzsz-source/apt; nothing is installed.
#
#   scripts/lrzsz-source.sh BUILD_DIR     unpacks into BUILD_DIR/lrzsz-source/tree
set -euo pipefail
build="${1:?usage: $0 BUILD_DIR}"
mkdir -p "$build"
dest="$(cd "$build" && pwd)/lrzsz-source"
tree="$dest/tree"
[ -f "$tree/src/zm.c" ] && [ -f "$tree/src/lrz.c" ] && exit 0

apt_dir="$dest/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources.list.d" "$dest/fetch"
cat >"$apt_dir/sources.list" <<'EOF'
deb-src http://deb.debian.org/debian bookworm main
deb-src http://deb.debian.org/debian-security bookworm-security main
EOF
apt_opts=(
  -o Dir::Etc::SourceList="$apt_dir/sources.list"
  -o Dir::Etc::SourceParts="$apt_dir/sources.list.d"
  -o Dir::State::Lists="$apt_dir/lists"
  -o Dir::Cache="$apt_dir/cache"
  -o Debug::NoLocking=1
)
# Run as root, apt fetches as its own user, which may not write here.
[ "$(id -u)" -eq 0 ] && apt_opts+=(-o APT::Sandbox::User=root)

fetch() {
  apt-get "${apt_opts[@]}" -qq update &&
    (cd "$dest/fetch" && rm -rf ./* && apt-get "${apt_opts[@]}" -qq source --download-only lrzsz)
}
# A second try after a pause, for a network that faltered.
fetch || { sleep 5 && fetch; } || { echo "lrzsz-source: cannot fetch Debian's lrzsz source" >&2; exit 1; }
dsc=$(ls "$dest"/fetch/lrzsz_*.dsc | head -n 1)
# dpkg-source applies Debian's patches (the security fixes among them).
rm -rf "$tree"
dpkg-source --no-check -x "$dsc" "$tree" >/dev/null
[ -f "$tree/src/zm.c" ] || { echo "lrzsz-source: no src/zm.c in $dsc" >&2; exit 1; }
echo "lrzsz-source: $(basename "$dsc" .dsc) unpacked in $tree"
