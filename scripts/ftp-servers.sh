#!/usr/bin/env bash
# Unpacks Debian's vsftpd and pure-ftpd into a build tree, for the tests
# that run the main job against them as well as against proftpd. Debian
# will not install them beside proftpd-basic (they conflict as FTP
# servers), so they are fetched with `apt-get download` and unpacked with
# `dpkg-deb -x`; nothing is installed and no service is started. Their
# libraries are in scripts/packages.sh.
#
#   scripts/ftp-servers.sh BUILD_DIR     fills BUILD_DIR/ftp-servers/root
set -euo pipefail
build="${1:?usage: $0 BUILD_DIR}"
dest="$build/ftp-servers"
servers=(vsftpd pure-ftpd)
binaries=(usr/sbin/vsftpd usr/sbin/pure-ftpd)

have_all() {
  local b
  for b in "${binaries[@]}"; do [ -x "$dest/root/$b" ] || return 1; done
}
have_all && exit 0

# Run as root, apt fetches as its own user, which may not write here.
as=()
[ "$(id -u)" -eq 0 ] && as=(-o APT::Sandbox::User=root)
mkdir -p "$dest/debs"
(
  cd "$dest/debs"
  rm -f ./*.deb
  apt-get download "${as[@]}" "${servers[@]}" 2>/dev/null ||
    { [ "$(id -u)" -eq 0 ] && apt-get update -qq && apt-get download "${as[@]}" "${servers[@]}"; }
)
rm -rf "$dest/root"
for deb in "$dest"/debs/*.deb; do dpkg-deb -x "$deb" "$dest/root"; done
have_all || { echo "ftp-servers: ${binaries[*]} missing after unpacking" >&2; exit 1; }
echo "ftp-servers: vsftpd and pure-ftpd unpacked in $dest/root"
