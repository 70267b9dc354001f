#!/bin/sh
# Builds the libFuzzer targets with clang through CMake (MORVANE_FUZZ=ON,
# in build-fuzz/) and runs each for a while.
#   fuzz/run.sh [SECONDS] [TARGET...]     default: 60 seconds, every target
# The targets are fuzz/<name>_fuzz.cpp, listed in fuzz/CMakeLists.txt with
# the libraries each links. The working corpus and any crash live in
# fuzz-out/<name>/ (not committed); the committed seeds in
# fuzz/corpus/<name>/ are read, never grown by a run.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"
out="$root/fuzz-out"
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 8 ] && jobs=8

secs=${1:-60}
[ $# -gt 0 ] && shift

# The differential target wants lrzsz's source; without it, it is left out.
"$root/scripts/lrzsz-source.sh" "$build" || echo "no lrzsz source: offers_differential is not built" >&2
CC=${CC:-clang} CXX=${CXX:-clang++} \
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVANE_FUZZ=ON >/dev/null
cmake --build "$build" -j "$jobs" --target fuzz_targets

names=${*:-$(cd "$build/bin" && ls ./*_fuzz | sed 's|^\./||; s|_fuzz$||')}
for name in $names; do
    bin="$build/bin/${name}_fuzz"
    [ -x "$bin" ] || { echo "unknown fuzz target: $name" >&2; exit 2; }
    work="$out/$name/corpus"
    mkdir -p "$work"
    cp -n "$root/fuzz/corpus/$name"/* "$work"/ 2>/dev/null || true
    echo "== $name"
    (cd "$out/$name" && "$bin" -max_total_time="$secs" -max_len=4096 -print_final_stats=1 "$work")
done
