#!/usr/bin/env bash
# Lints the sources: clang-tidy with the checks of .clang-tidy over every
# source of the programs and tools (pc/, morvane/, tavero/, tav2mor/,
# tools/), and clang-format over the folders laid out by .clang-format.
# Exits non-zero on any finding. Wants clang-tidy and clang-format
# (Debian: clang-tidy, clang-format); not part of scripts/test.sh.
#
#   scripts/lint.sh [BUILD_DIR]     (default: build/, configured if needed)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
build="${1:-build}"
jobs="$(nproc 2>/dev/null || echo 2)"
[ "$jobs" -gt 8 ] && jobs=8

# Folders whose every file is laid out by clang-format as it stands.
formatted=(tav2mor)

for tool in run-clang-tidy clang-tidy clang-format; do
  command -v "$tool" >/dev/null || { echo "lint.sh: $tool is missing (apt-get install clang-tidy clang-format)" >&2; exit 2; }
done
[ -f "$build/compile_commands.json" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

status=0
echo "== clang-tidy"
run-clang-tidy -p "$build" -quiet -j "$jobs" "$root/(pc|morvane|tavero|tav2mor|tools)/" >"$build/lint-tidy.log" 2>&1 || status=1
grep -E "(warning|error):" "$build/lint-tidy.log" | sed 's/\x1b\[[0-9;]*m//g' | sort -u || true
echo "== clang-format (${formatted[*]})"
git ls-files -- "${formatted[@]/%//*.cpp}" "${formatted[@]/%//*.h}" | xargs -r clang-format --dry-run -Werror || status=1
[ "$status" -eq 0 ] && echo "lint: clean"
exit "$status"
