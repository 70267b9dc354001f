#!/usr/bin/env bash
# Runs every benchmark of bench/: each bench_* script (given the build
# directory), and each bench_* executable of the build that has no script
# of its own. Prints their figures, then every ratio a script printed as
# a line "RATIO NAME VALUE GOAL min|max" (the receive path / a bare reader
# of the same line, Find / grep -i -c, tav2mor / wc -l and the others);
# exits non-zero when any benchmark failed or missed its target, or a ratio
# is missing or misses its goal.
#
#   bench/run.sh [BUILD_DIR]      (default: build/ beside bench/)
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)" || { echo "run.sh: no build directory" >&2; exit 1; }
failed=()
ran=0
ratios="$(mktemp "${TMPDIR:-/tmp}/bench-ratios.XXXXXX")"
trap 'rm -f "$ratios"' EXIT

for script in "$here"/bench_*.sh; do
    [ -e "$script" ] || continue
    name="$(basename "$script" .sh)"
    echo "== $name =="
    ran=$((ran + 1))
    if ! bash "$script" "$build" > >(tee >(grep '^RATIO ' >> "$ratios")); then failed+=("$name"); fi
    echo
done

for exe in "$build"/bin/bench_*; do
    [ -x "$exe" ] || continue
    name="$(basename "$exe")"
    [ -e "$here/$name.sh" ] && continue  # its script ran it
    grep -q "bin/$name\b" "$here"/bench_*.sh && continue  # a script's tool (bench_line)
    echo "== $name =="
    ran=$((ran + 1))
    if ! "$exe"; then failed+=("$name"); fi
    echo
done

sleep 0.2  # the tees finish writing
echo "== ratios against the floor =="
# Every RATIO line a benchmark printed is checked against its goal; the
# ones named here must be there.
required=(receive-path/bare-reader find/grep-i-c tav2mor/wc-l)
mapfile -t seen < <(awk '{ print $2 }' "$ratios" | awk '!s[$0]++')
for want in "${required[@]}"; do
    printf '%s\n' "${seen[@]}" | grep -qxF -- "$want" || seen+=("$want")
done
for want in "${seen[@]}"; do
    line="$(awk -v k="$want" '$2 == k' "$ratios" | tail -1)"
    if [ -z "$line" ]; then
        printf '%-28s not measured\n' "$want"
        failed+=("ratio $want")
        continue
    fi
    read -r _ _ value goal kind <<<"$line"
    if [ "$kind" = min ]; then sign='>='; ok=$(awk -v v="$value" -v g="$goal" 'BEGIN { print (v >= g) }')
    else sign='<='; ok=$(awk -v v="$value" -v g="$goal" 'BEGIN { print (v <= g) }'); fi
    printf '%-28s %6s   (goal %s %s)%s\n' "$want" "$value" "$sign" "$goal" "$([ "$ok" = 1 ] || echo '   MISSED')"
    [ "$ok" = 1 ] || failed+=("ratio $want")
done
echo
echo "== $ran benchmark(s) run =="
if [ "${#failed[@]}" -gt 0 ]; then
    echo "failed or missed target: ${failed[*]}" >&2
    exit 1
fi
echo "all targets met"
