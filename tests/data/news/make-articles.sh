#!/usr/bin/env bash
# Writes the news fixture: uuencoded postings of two files, split over
# several articles as posters split them, in the layout of a news spool
# (numbered articles and the group's .overview).
#
#   tests/data/news/make-articles.sh     (needs uuencode: sharutils)
#
# sunset.gif is posted whole in three parts; harbour.zip in two of its
# three parts (the last never arrived). The last part of each ends with a
# "size" line after "end", as many posting programs add; lagoon.bin (every
# byte value) is posted whole in two parts, the last ending at "end", as
# most postings do. alt.binaries.quiet is a group with nothing to read.
# Run once; the output is kept in the repository.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
group=alt.binaries.morvane
out="$here/spool"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
rm -rf "$out"
mkdir -p "$out"

[ -f "$here/sunset.gif" ] || { printf 'GIF89a'; head -c 8994 /dev/urandom; } > "$here/sunset.gif"
[ -f "$work/harbour.zip" ] || { printf 'PK\003\004'; head -c 7000 /dev/urandom; } > "$work/harbour.zip"

n=0
overview=
# post NAME PART PARTS BODYFILE
post() {
  n=$((n + 1))
  local f="$out/$n" date msgid lines
  date="$(printf 'Mon, 01 Jan 1996 12:%02d:00 GMT' "$n")"
  msgid="<$1.$2@news.morvane.home.arpa>"
  lines="$(wc -l < "$4")"
  {
    printf 'Path: news.morvane.home.arpa!not-for-mail\n'
    printf 'From: Poster <poster@news.morvane.home.arpa>\n'
    printf 'Newsgroups: %s\n' "$group"
    printf 'Subject: %s (%d/%d)\n' "$1" "$2" "$3"
    printf 'Date: %s\n' "$date"
    printf 'Message-ID: %s\n' "$msgid"
    printf 'Xref: news.morvane.home.arpa %s:%d\n' "$group" "$n"
    printf 'Lines: %d\n\n' "$lines"
    cat "$4"
  } > "$f"
  overview+="$(printf '%d\t%s (%d/%d)\tPoster <poster@news.morvane.home.arpa>\t%s\t%s\t\t%d\t%d\tXref: news.morvane.home.arpa %s:%d' \
    "$n" "$1" "$2" "$3" "$date" "$msgid" "$(stat -c %s "$f")" "$lines" "$group" "$n")"$'\n'
}

# split_post FILE PARTS MISSING_PART(0: none) [nosize]
split_post() {
  local path="$1" parts="$2" missing="$3" sizeline="${4:-size}" name lines per i
  name="$(basename "$path")"
  uuencode "$path" "$name" > "$work/$name.uu"
  lines="$(wc -l < "$work/$name.uu")"
  per=$(( (lines + parts - 1) / parts ))
  split -l "$per" -d -a 1 "$work/$name.uu" "$work/$name.part."
  for i in $(seq 1 "$parts"); do
    [ "$i" = "$missing" ] && continue
    {
      [ "$i" = 1 ] && printf '%s, part %d of %d.\n\n' "$name" "$i" "$parts"
      cat "$work/$name.part.$((i - 1))"
      [ "$i" = "$parts" ] && [ "$sizeline" = size ] && printf 'size %d\n' "$(stat -c %s "$path")"
    } > "$work/body"
    post "$name" "$i" "$parts" "$work/body"
  done
}

split_post "$here/sunset.gif" 3 0
split_post "$work/harbour.zip" 3 3
[ -f "$here/lagoon.bin" ] || for i in $(seq 12); do printf "$(printf '\\%03o' $(seq 0 255))"; done > "$here/lagoon.bin"
split_post "$here/lagoon.bin" 2 0 nosize
printf '%s' "$overview" > "$out/.overview"
printf '%s %d 1 0 Pictures and programs for MORVANE tests\n' "$group" "$n" > "$out/groupinfo"
printf 'alt.binaries.quiet 0 1 0 A group with nothing to read\n' >> "$out/groupinfo"
