# Debian packages the build, the tests and the demos use (sourced by the
# scripts; README.md has the table of what each is for).
#
# Nothing installed from these lists enables a service, listens on the
# network or enters an inetd line: the daemons the tests talk to are
# unpacked into the build tree by scripts/peers.sh (MORVANE_PEER_PACKAGES)
# and run only by the tests, and the libraries they load come from
# packages that start nothing. tests/packages checks all of it from the
# packages' own files.

# The build: compiler, CMake, ncursesw for the screen, GoogleTest.
MORVANE_BUILD_PACKAGES=(g++ cmake make pkg-config libncurses-dev libgtest-dev)

# What the main job runs beside MORVANE: rz (dsz's receiver) on the PC, and
# on the shell account the ftp client and sz.
MORVANE_MAIN_JOB_PACKAGES=(lrzsz tnftp)
# The main job's FTP site is proftpd, unpacked (MORVANE_PEER_PACKAGES);
# these are the libraries it loads.
MORVANE_MAIN_JOB_PEER_LIBRARIES=(libacl1 libcap2 libcrypt1 libhiredis0.14 libmemcached11 libmemcachedutil2 libpam0g
    libpcre2-8-0 libpcre2-posix3 libssl3)
# The programs scripts/demo.sh insists on, from the packages above.
MORVANE_DEMO_PROGRAMS=(tnftp sz rz)
# scripts/demo.sh installs only these: the build and the main job.
MORVANE_DEMO_PACKAGES=("${MORVANE_BUILD_PACKAGES[@]}" "${MORVANE_MAIN_JOB_PACKAGES[@]}"
    "${MORVANE_MAIN_JOB_PEER_LIBRARIES[@]}")

# The daemons (and man-db, whose package starts a daily timer), fetched
# and unpacked into BUILD_DIR/peers/root by scripts/peers.sh, never
# installed: the FTP servers, the news server, the MTA (with its
# configuration package, which holds /etc/exim4), the finger and telnet
# servers, the account's mail (bsd-mailx: its package pulls in an MTA),
# the manual page reader; and the programs of today's hosts: GNU
# Mailutils' mail (installed, it would take /usr/bin/mail from bsd-mailx)
# with the libraries of its own, and busybox (its telnetd).
MORVANE_PEER_PACKAGES=(proftpd-core vsftpd pure-ftpd leafnode exim4-daemon-light exim4-config fingerd
    inetutils-telnetd bsd-mailx man-db
    mailutils mailutils-common libmailutils9 libgsasl18 libgssglue1 libntlm0 libltdl7 guile-3.0-libs libmariadb3
    mariadb-common mysql-common busybox-static)
# The libraries the unpacked peers load, beyond the main job's.
MORVANE_PEER_LIBRARIES=(libidn2-0 libwrap0 libsodium23 libdb5.3 libgnutls-dane0 libgnutls30 libidn12 libnsl2 libcom-err2
    libk5crypto3 libkrb5-3 libbsd0 liblockfile1 libgdbm6 libpipeline1 libseccomp2 libfribidi0 libpq5)

# Everything scripts/test.sh installs: the demo's, the peers' libraries,
# and the tools and clients of the tests.
MORVANE_TEST_PACKAGES=("${MORVANE_DEMO_PACKAGES[@]}" "${MORVANE_PEER_LIBRARIES[@]}"
    clang-format clang-tidy # the lint (scripts/lint.sh)
    tmux                    # real-terminal tests
    expect                  # the receive benchmark's yardstick: expect waiting for a marker
    gcc dpkg-dev            # lrzsz's source built into the offer scan's oracle (scripts/lrzsz-source.sh)
    inetutils-ftp ftp-ssl   # the other ftp clients the account is tried with
    zip unzip procps        # programs of the shell account; ps/pkill; unpacking the mail packet
    strace                  # a viewer killed at a chosen write (fault injection)
    telnet                  # the account's telnet client
    groff-base              # the manual pages rendered and checked for warnings
    nn socat                # the account's newsreader; socat runs the news and finger servers per connection
    finger                  # the account's finger client
)

# Installs the packages of the list named $1 (default MORVANE_TEST_PACKAGES)
# that are missing, when run as root; otherwise names them and stops.
ensure_packages() {
  local -n wanted="${1:-MORVANE_TEST_PACKAGES}"
  local missing=()
  for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    # nn's news server is "news", the name the tests' namespaces give it.
    if printf '%s\n' "${missing[@]}" | grep -qx nn && command -v debconf-set-selections >/dev/null; then
      printf 'nn nn/ask-newsserver string news\n' | debconf-set-selections
    fi
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  else
    echo "missing Debian packages: ${missing[*]}" >&2
    echo "install them with: sudo apt-get install --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
}
