#!/usr/bin/env bash
# Lints the sources: clang-tidy with the checks of .clang-tidy over every
# source of the programs and tools (pc/, morvane/, tavero/, tav2mor/,
# tools/), and clang-format's layout (.clang-format) over every C++ file
# of the tree. Exits non-zero on any finding. Wants clang-tidy and
# clang-format (Debian: clang-tidy, clang-format); scripts/test.sh runs it.
#
#   scripts/lint.sh [BUILD_DIR]     (default: build/, configured if needed)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
build="${1:-build}"
jobs="$(nproc 2>/dev/null || echo 2)"
[ "$jobs" -gt 8 ] && jobs=8

for tool in run-clang-tidy clang-tidy clang-format; do
  command -v "$tool" >/dev/null || { echo "lint.sh: $tool is missing (apt-get install clang-tidy clang-format)" >&2; exit 2; }
done
[ -f "$build/compile_commands.json" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

status=0
echo "== clang-tidy"
run-clang-tidy -p "$build" -quiet -j "$jobs" "$root/(pc|morvane|tavero|tav2mor|tools)/" >"$build/lint-tidy.log" 2>&1 || status=1
grep -E "(warning|error):" "$build/lint-tidy.log" | sed 's/\x1b\[[0-9;]*m//g' | sort -u || true
echo "== clang-format"
git ls-files -- '*.cpp' '*.h' | xargs -r clang-format --dry-run -Werror || status=1
[ "$status" -eq 0 ] && echo "lint: clean"
exit "$status"
