#!/usr/bin/env bash
# Prints the include graph of the sources between folders, from their
# #include "..." lines: one line per edge, "from -> to  (files)", then the
# pairs of folders that include each other.
#   scripts/include-graph.sh            folders of morvane/ and pc/
#   scripts/include-graph.sh --files    one line per file-to-header edge
#   scripts/include-graph.sh DIR...     other top folders (e.g. tavero tools)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
files_only=0
if [[ "${1:-}" == "--files" ]]; then files_only=1; shift; fi
dirs=("$@")
[[ ${#dirs[@]} -gt 0 ]] || dirs=(morvane pc)

find "${dirs[@]}" -type f \( -name '*.h' -o -name '*.cpp' \) | LC_ALL=C sort |
while read -r src; do
  sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$src" |
  while read -r inc; do
    # A name relative to the including file's folder (as the compiler
    # looks first, "../x.h" too), else to the root.
    if [[ -f "$(dirname "$src")/$inc" ]]; then
      inc="$(realpath -m --relative-to="$root" "$(dirname "$src")/$inc")"
    fi
    printf '%s %s\n' "$src" "$inc"
  done
done | awk -v files_only="$files_only" '
  function folder(p) { sub(/\/[^\/]*$/, "", p); return p }
  {
    if (files_only) { print $1 " -> " $2; next }
    from = folder($1); to = folder($2)
    if (from == to) next
    key = from " -> " to
    f = $1; sub(/.*\//, "", f)
    if (!(key SUBSEP f in seen)) { seen[key SUBSEP f] = 1; list[key] = list[key] (list[key] ? " " : "") f }
    edge[key] = 1; pair[from SUBSEP to] = 1
  }
  END {
    if (files_only) exit
    n = 0
    for (k in edge) keys[++n] = k
    # sort the edges by name
    for (i = 2; i <= n; i++) { v = keys[i]; j = i - 1; while (j > 0 && keys[j] > v) { keys[j + 1] = keys[j]; j-- } keys[j + 1] = v }
    for (i = 1; i <= n; i++) printf "%-40s (%s)\n", keys[i], list[keys[i]]
    both = ""
    for (p in pair) {
      split(p, ab, SUBSEP)
      if (ab[1] < ab[2] && ((ab[2] SUBSEP ab[1]) in pair)) both = both "  " ab[1] " <-> " ab[2] "\n"
    }
    if (both != "") printf "\nfolders that include each other:\n%s", both
    else printf "\nno two folders include each other\n"
  }'
