#!/usr/bin/env bash
# Takes from lrzsz's src/lrz.c what the oracle compiles of it: MAX_BLOCK,
# and the functions tryz() and wcgetsec() as they stand.
#   extract.sh LRZ_C OUT_DIR
set -euo pipefail
lrz_c="$1" out="$2"
mkdir -p "$out"
grep '^#define MAX_BLOCK' "$lrz_c" >"$out/lrz_max_block.inc"
{
  echo 'static int'
  sed -n '/^tryz(void)/,/^}/p' "$lrz_c"
  echo 'static int'
  sed -n '/^wcgetsec(/,/^}/p' "$lrz_c"
} >"$out/lrz_parts.inc"
grep -q '^tryz(void)' "$out/lrz_parts.inc" && grep -q '^wcgetsec(' "$out/lrz_parts.inc" ||
  { echo "extract.sh: tryz or wcgetsec not found in $lrz_c" >&2; exit 1; }
