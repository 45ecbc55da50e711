#!/bin/bash
# The download of the client's image holds it to its pinned SHA-256: a table
# of cases against local files (file: URLs), with the real curl.
# Usage: test-fetch-client-image.sh
# portable: linux-only file (ctest runs it on Linux)
set -u
here="$(cd "$(dirname "$0")" && pwd)"
fetch="$here/fetch-client-image.sh"
work=$(mktemp -d /tmp/quorvane_fetch_test.XXXXXX) || exit 2
trap 'rm -rf "$work"' EXIT

printf 'a disk image, as far as this test goes\n' >"$work/rustdesk.dmg"
sum=$(sha256sum "$work/rustdesk.dmg" | cut -d' ' -f1)
other=$(printf '%s' "$sum" | tr '0-9a-f' '1-9a-f0')
upper=$(printf '%s' "$sum" | tr 'a-f' 'A-F')
url="file://$work/rustdesk.dmg"
failures=0

# case NAME URL EXPECTED STATUS KEPT TEXT: runs the download into a fresh
# output that already holds a stale image; STATUS is its expected status,
# KEPT whether the output then holds the image, TEXT what it must print.
case_() {
  local name="$1" from="$2" expected="$3" want_status="$4" kept="$5" text="$6" out="$work/out/image.dmg" status
  rm -rf "$work/out" && mkdir "$work/out"
  printf 'stale\n' >"$out"
  "$fetch" "$from" "$expected" "$out" >"$work/printed" 2>&1
  status=$?
  local problems=""
  [ "$status" = "$want_status" ] || problems="$problems status $status, expected $want_status;"
  if [ "$kept" = yes ]; then
    cmp -s "$out" "$work/rustdesk.dmg" || problems="$problems the output is not the image;"
  else
    [ -e "$out" ] && problems="$problems an output was left ($(head -c 20 "$out"));"
  fi
  [ -e "$out.part" ] && problems="$problems the partial download was left;"
  grep -qF -- "$text" "$work/printed" || problems="$problems it does not say '$text';"
  if [ -n "$problems" ]; then
    printf 'not ok: %s:%s\n' "$name" "$problems"
    sed 's/^/    /' "$work/printed"
    failures=$((failures + 1))
  else
    printf 'ok: %s\n' "$name"
  fi
}

case_ "no checksum pinned: kept, with a warning giving its SHA-256" "$url" "" 0 yes \
  "::warning title=Client image not pinned::No SHA-256 is set for $url; this run used $sum."
case_ "the pinned checksum" "$url" "$sum" 0 yes "SHA-256 matches the pinned value"
case_ "the pinned checksum in capitals" "$url" "$upper" 0 yes "SHA-256 matches the pinned value"
case_ "another checksum: refused" "$url" "$other" 1 no "refused: SHA-256 $sum, expected $other"
case_ "a pinned value that is no SHA-256" "$url" "${sum%?}" 1 no "has 63 digits, not 64"
case_ "a pinned value that is not hexadecimal" "$url" "${sum%?}g" 1 no "is not hexadecimal"
case_ "nothing at the address" "file://$work/missing.dmg" "$sum" 1 no "cannot download file://$work/missing.dmg"
case_ "plain http is not followed" "http://127.0.0.1:9/rustdesk.dmg" "" 1 no "cannot download http://"

[ "$failures" -eq 0 ] || { printf '%s case(s) failed\n' "$failures"; exit 1; }
