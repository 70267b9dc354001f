# Debian packages the build, the tests and the demo use (sourced by the scripts).
MORVANE_PACKAGES=(
  g++ cmake make pkg-config libgtest-dev libncurses-dev   # compiler, build, tests, screen
  clang-format clang-tidy                                  # the lint scripts/test.sh runs (scripts/lint.sh)
  tmux                                                     # real-terminal tests
  expect                                                   # the receive benchmark's yardstick: expect waiting for a marker
  lrzsz                                                    # ZMODEM sz/rz
  gcc dpkg-dev                                             # lrzsz's source built into the offer scan's oracle (scripts/lrzsz-source.sh)
  tnftp proftpd-basic                                      # FTP client on the host, FTP server
  inetutils-ftp ftp-ssl                                    # the other ftp clients the account is tried with
  libcap2 libpam0g libssl3 libwrap0 libsodium23 libcrypt1  # libraries of vsftpd, pure-ftpd (scripts/ftp-servers.sh)
  zip procps                                               # programs of the shell account; ps/pkill
  strace                                                   # a viewer killed at a chosen write (fault injection)
  telnet bsd-mailx exim4-daemon-light                      # the account's telnet and mail, and its MTA
  inetutils-telnetd                                        # the real telnet server behind telnet: lines
  groff-base man-db                                        # the manual pages rendered and checked for warnings
  nn leafnode socat                                        # the account's newsreader; the news server behind socat
  finger fingerd unzip                                     # finger client and daemon; unpacking the mail packet
)

ensure_packages() {
  local missing=()
  for p in "${MORVANE_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    # No package may start a service on this machine (exim4 would start a
    # mail daemon): the tests run their own instances in namespaces.
    local own_policy=
    if [ ! -e /usr/sbin/policy-rc.d ]; then
      printf '#!/bin/sh\nexit 101\n' > /usr/sbin/policy-rc.d && chmod 755 /usr/sbin/policy-rc.d && own_policy=1
    fi
    # leafnode would fetch the group list from an upstream server at once
    # and arrange fetches on dial-up: it is told there is no network.
    if printf '%s\n' "${missing[@]}" | grep -qx leafnode && command -v debconf-set-selections >/dev/null; then
      printf 'leafnode leafnode/update-groups boolean false\nleafnode leafnode/network select none\n' |
        debconf-set-selections
    fi
    local rc=0
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null || rc=$?
    # fingerd enters itself in the machine's inetd.conf: left disabled
    # there, the tests run their own daemon in a namespace.
    if printf '%s\n' "${missing[@]}" | grep -qx fingerd && command -v update-inetd >/dev/null; then
      update-inetd --disable finger >/dev/null 2>&1 || true
    fi
    if [ -n "$own_policy" ]; then rm -f /usr/sbin/policy-rc.d; fi
    return "$rc"
  else
    echo "missing Debian packages: ${missing[*]}" >&2
    echo "install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
}
