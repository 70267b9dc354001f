#!/bin/sh
# Builds the libFuzzer targets with clang and runs each for a while.
#   fuzz/run.sh [SECONDS] [TARGET...]     default: 60 seconds, every target
# Binaries and the working corpus live in fuzz-out/ (not committed); the
# committed seeds in fuzz/corpus/<target>/ are read, never grown by a run.
# Crashes are kept as fuzz-out/<target>/crash-*.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/fuzz-out"
CXX=${CXX:-clang++}

# One line per target: its name (source fuzz/<name>_fuzz.cpp), then the
# program sources it needs besides the pc/ library. Adding a target is
# adding a line here, its fuzz/<name>_fuzz.cpp and seeds in fuzz/corpus/<name>/.
TARGETS='
ansi morvane/modem/kit/ansi.cpp morvane/modem/kit/video.cpp
config morvane/core/settings.cpp morvane/core/globals.cpp
tavero_parse tavero/archive.cpp tavero/archive_paths.cpp tavero/data_stream.cpp tavero/list_fields.cpp tavero/index_file.cpp tavero/build_progress.cpp tavero/screen.cpp tavero/commands.cpp tavero/lists.cpp tavero/help.cpp tavero/config.cpp
tavero_index tavero/archive.cpp tavero/archive_paths.cpp tavero/data_stream.cpp tavero/list_fields.cpp tavero/index_file.cpp tavero/build_progress.cpp tavero/screen.cpp tavero/commands.cpp tavero/lists.cpp tavero/help.cpp tavero/config.cpp
'

# Prints the extra sources of target $1, or fails when it is unknown.
sources_of() {
    echo "$TARGETS" | awk -v t="$1" '$1 == t { $1 = ""; print; found = 1 } END { exit !found }'
}

# Builds target $1 into fuzz-out/$1/$1_fuzz.
build() {
    name=$1
    extra=$(sources_of "$name") || { echo "unknown fuzz target: $name" >&2; exit 2; }
    mkdir -p "$out/$name"
    srcs="$root/fuzz/${name}_fuzz.cpp"
    for s in $extra "$root"/pc/*.cpp; do
        case $s in /*) srcs="$srcs $s" ;; *) srcs="$srcs $root/$s" ;; esac
    done
    echo "building $name"
    # shellcheck disable=SC2086
    $CXX -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
        -I"$root" $srcs -lncursesw -lpthread -o "$out/$name/${name}_fuzz"
}

# Runs target $1 for $2 seconds on a scratch copy of its seeds.
run() {
    name=$1 secs=$2
    work="$out/$name/corpus"
    mkdir -p "$work" "$root/fuzz/corpus/$name"
    cp -n "$root/fuzz/corpus/$name"/* "$work"/ 2>/dev/null || true
    (cd "$out/$name" && "./${name}_fuzz" -max_total_time="$secs" -max_len=4096 \
        -print_final_stats=1 "$work")
}

secs=${1:-60}
[ $# -gt 0 ] && shift
names=${*:-$(echo "$TARGETS" | awk 'NF { print $1 }')}
for n in $names; do build "$n"; done
for n in $names; do run "$n" "$secs"; done
