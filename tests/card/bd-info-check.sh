#!/usr/bin/env bash
# libbluray's own tools read a card that make-avchd-card writes: bd_info sees
# the navigation files, bd_list_titles the playlist with its three clips.
#   bd-info-check.sh MAKE_AVCHD_CARD
set -euo pipefail
make_card=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$make_card" --recordings=1+2,3 --orphans=4 --clip-ms=2000 --start=2024-03-15T10:30:00 "$dir"
info=$(bd_info "$dir/PRIVATE/AVCHD" 2>&1)
titles=$(bd_list_titles "$dir/PRIVATE/AVCHD" 2>&1)
fail() { printf 'bd-info-check: %s\n--- bd_info:\n%s\n--- bd_list_titles:\n%s\n' "$1" "$info" "$titles" >&2; exit 1; }
grep -q 'BluRay detected *: yes' <<<"$info" || fail "bd_info does not see a disc structure"
grep -q 'HDMV titles *: 1' <<<"$info" || fail "bd_info does not count one title"
grep -q 'detected AVCHD 8.3 filenames' <<<"$info" || fail "bd_info did not take the AVCHD 8.3 names"
grep -Eq 'duration: 00:00:06 +chapters: +3 .*clips: +3 \(playlist: 00000\.mpls\)' <<<"$titles" ||
  fail "bd_list_titles does not list playlist 00000 with 3 clips of 6 seconds"
echo "bd_info and bd_list_titles read the generated card"
