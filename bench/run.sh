#!/usr/bin/env bash
# Runs every benchmark of bench/: each bench_* script (given the build
# directory), and each bench_* executable of the build that has no script
# of its own. Prints their figures; exits non-zero when any benchmark
# failed or missed its target.
#
#   bench/run.sh [BUILD_DIR]      (default: build/ beside bench/)
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)" || { echo "run.sh: no build directory" >&2; exit 1; }
failed=()
ran=0

for script in "$here"/bench_*.sh; do
    [ -e "$script" ] || continue
    name="$(basename "$script" .sh)"
    echo "== $name =="
    ran=$((ran + 1))
    if ! bash "$script" "$build"; then failed+=("$name"); fi
    echo
done

for exe in "$build"/bin/bench_*; do
    [ -x "$exe" ] || continue
    name="$(basename "$exe")"
    [ -e "$here/$name.sh" ] && continue  # its script ran it
    echo "== $name =="
    ran=$((ran + 1))
    if ! "$exe"; then failed+=("$name"); fi
    echo
done

echo "== $ran benchmark(s) run =="
if [ "${#failed[@]}" -gt 0 ]; then
    echo "failed or missed target: ${failed[*]}" >&2
    exit 1
fi
echo "all targets met"
