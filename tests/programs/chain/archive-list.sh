#!/bin/sh
# Writes the file list of an FTP archive in the archive's own list format:
# one line per file under pub/msdos/DIR/, eight comma-separated fields
#   "SimTel/msdos/","DIR/","NAME",1,SIZE,TYPE,YYMMDD,"DESCRIPTION"
# with CR LF line ends, the files of each directory together, both sorted.
# TYPE is 7 for a text file and 8 for any other; the date is the file's
# modification date. Files whose names do not fit the list (more than 12
# characters, or a directory name past 24) are left out, with a note on
# standard error.
#
#   tests/programs/chain/archive-list.sh ARCHIVE_ROOT > SIMIBM.IDX
set -eu
root="${1:?usage: archive-list.sh ARCHIVE_ROOT}"
base="$root/pub/msdos"
[ -d "$base" ] || { echo "archive-list: no $base" >&2; exit 1; }

for dir in $(cd "$base" && LC_ALL=C ls -1); do
    [ -d "$base/$dir" ] || continue
    if [ $(( ${#dir} + 14 )) -gt 24 ]; then
        echo "archive-list: directory name too long for the list: $dir" >&2
        continue
    fi
    for name in $(cd "$base/$dir" && LC_ALL=C ls -1); do
        file="$base/$dir/$name"
        [ -f "$file" ] || continue
        if [ ${#name} -gt 12 ]; then
            echo "archive-list: file name too long for the list: $dir/$name" >&2
            continue
        fi
        size=$(wc -c < "$file" | tr -d ' ')
        if grep -qI . "$file" 2>/dev/null || [ "$size" -eq 0 ]; then
            type=7 kind=text
        else
            type=8 kind=binary
        fi
        date=$(date -r "$file" +%y%m%d)
        printf '"SimTel/msdos/","%s/","%s",1,%s,%s,%s,"%s"\r\n' \
            "$dir" "$name" "$size" "$type" "$date" "Demo archive $kind file $name"
    done
done
