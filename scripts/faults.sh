#!/usr/bin/env bash
# The fault sweep: builds the programs and faultsweep in BUILD_DIR (build/
# by default) and runs it, the full sweep unless other options are given
# (`--short` is what CI runs; `faultsweep --help` lists the options). It
# needs strace and tmux, and root for the run with services (the shell
# account gets a network of its own); it prints the figures per workload
# and kind of fault, keeps each failed run's directory and exits non-zero
# when a run broke an invariant.
#
#   scripts/faults.sh                 # the full sweep (--full --jobs 8)
#   scripts/faults.sh --short         # CI's short form
#   scripts/faults.sh --only morvane-main --kinds write,line --per-kind 50
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
cd "$root"
for tool in strace tmux; do
    command -v "$tool" >/dev/null || { echo "faults.sh: $tool is missing (apt-get install $tool)" >&2; exit 2; }
done
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
[ -d "$build/peers/root" ] || scripts/peers.sh "$build" >/dev/null
cmake --build "$build" -j 8 --target faultsweep >/dev/null
[ "$#" -gt 0 ] || set -- --full --jobs 8
exec "$build/bin/faultsweep" "$@"
