# The set-up the demos share (sourced after `demo_name` is set, and
# `demo_packages` when a demo needs less than the tests' list): the Debian
# packages (installed when run as root, else the apt-get line is printed),
# the build and archive paths, the time scale, messages, the programs a
# demo needs, built once when missing, and the peers it runs, unpacked
# into the build tree (scripts/peers.sh), never installed.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
bin="$build/bin"
archive="$root/tests/data/ftp-archive"
visible=0
[ -t 0 ] && [ -t 1 ] && visible=1
scale="${MORVANE_TIME_SCALE:-$([ "$visible" = 1 ] && echo 0.2 || echo 0.05)}"

say() { printf '\n== %s\n' "$*"; }
die() { printf '%s: %s\n' "$demo_name" "$*" >&2; exit 1; }

# shellcheck source=packages.sh
source "$root/scripts/packages.sh"
ensure_packages "${demo_packages:-MORVANE_TEST_PACKAGES}"
# The unpacked peers; linesim lays them over /usr, /etc and /var inside
# the account's namespace (--peers).
peers="$build/peers/root"

# Builds the named programs (and the shell account's login beside the
# line simulator) once when one of them is missing from the build, then
# insists on every one of them.
need_built() {
    local p targets=("$@")
    [[ " $* " == *" linesim "* ]] && targets+=(linesim-login)
    for p in "${targets[@]}"; do
        if [ ! -x "$bin/$p" ]; then
            say "building (once): ${targets[*]}"
            cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
            cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target "${targets[@]}" >/dev/null
            break
        fi
    done
    for p in "$@"; do
        [ -x "$bin/$p" ] || die "no $bin/$p after the build"
    done
}

# Insists on installed commands (ensure_packages installed them).
need_installed() {
    local p
    for p in "$@"; do
        command -v "$p" >/dev/null || die "$p is not installed (scripts/packages.sh lists its package)"
    done
}

# Unpacks the named Debian packages into the build tree (once).
need_peers() {
    "$root/scripts/peers.sh" "$build" "$@" >/dev/null || die "could not unpack $* (scripts/peers.sh)"
}
