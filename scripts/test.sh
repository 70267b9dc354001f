#!/usr/bin/env bash
# Builds everything and runs every test: once plain, once under
# AddressSanitizer and UndefinedBehaviorSanitizer; then the lint (layout
# and clang-tidy, scripts/lint.sh). The packages it installs start no
# service (scripts/packages.sh); the daemons the tests talk to are
# unpacked into each build tree (scripts/peers.sh).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
source scripts/packages.sh
ensure_packages

jobs="$(nproc 2>/dev/null || echo 2)"
run_suite() {
  local dir="$1"; shift
  # Before configuring: CMake builds the offer scan's differential test
  # from lrzsz's source when it is there.
  scripts/lrzsz-source.sh "$dir"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVANE_WERROR=ON "$@" >/dev/null
  scripts/peers.sh "$dir"
  scripts/tcpser.sh "$dir"
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600)
}

echo "== plain build and tests =="
run_suite build
echo "== AddressSanitizer + UndefinedBehaviorSanitizer build and tests =="
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-asan -DMORVANE_SANITIZE=ON
echo "== lint: clang-format layout and clang-tidy =="
scripts/lint.sh build
echo "== all tests passed =="
