# Debian packages the build, the tests and the demo use (sourced by the scripts).
MORVANE_PACKAGES=(
  g++ cmake make pkg-config libgtest-dev libncurses-dev   # compiler, build, tests, screen
  tmux                                                     # real-terminal tests
  lrzsz                                                    # ZMODEM sz/rz
  tnftp proftpd-basic                                      # FTP client on the host, FTP server
  zip procps                                               # programs of the shell account; ps/pkill
  strace                                                   # a viewer killed at a chosen write (fault injection)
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
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  else
    echo "missing Debian packages: ${missing[*]}" >&2
    echo "install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
}
