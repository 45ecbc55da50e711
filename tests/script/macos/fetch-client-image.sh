#!/bin/bash
# Downloads the client's disk image and holds it to its expected SHA-256.
#
# Usage: fetch-client-image.sh URL EXPECTED_SHA256 OUT
#   EXPECTED_SHA256  64 hexadecimal digits: an image whose SHA-256 differs is
#                    refused (removed, status 1) and OUT is not written (nor
#                    left as an earlier run left it);
#                    empty: the image is kept, with a warning that gives its
#                    SHA-256 for the maintainer to check and pin.
# Only https is followed (file: too, for the Linux test of this rule). Three
# tries of at most 150 s each: within the workflow step's 10 minutes.
set -u

url="${1:?usage: fetch-client-image.sh URL EXPECTED_SHA256 OUT}"
expected="${2?usage: fetch-client-image.sh URL EXPECTED_SHA256 OUT}"
out="${3:?usage: fetch-client-image.sh URL EXPECTED_SHA256 OUT}"

die() { printf 'fetch-client-image: %s\n' "$*" >&2; exit 1; }

# Whatever an earlier run left at OUT never passes for this download.
partial="$out.part"
rm -f "$out" "$partial"
trap 'rm -f "$partial"' EXIT

expected=$(printf '%s' "$expected" | tr 'A-F' 'a-f')
case "$expected" in
  "") ;;
  *[!0-9a-f]*) die "the expected SHA-256 is not hexadecimal: $expected" ;;
  *) [ "${#expected}" -eq 64 ] || die "the expected SHA-256 has ${#expected} digits, not 64" ;;
esac

# A Mac has shasum; the Linux test of this script may have only sha256sum.
sha256_of() {
  if command -v shasum >/dev/null 2>&1; then
    shasum -a 256 "$1"
  else
    sha256sum "$1"  # portable: linux-only
  fi | cut -d' ' -f1
}

printf 'downloading %s\n' "$url"
curl --fail --location --silent --show-error --proto '=https,file' --proto-redir '=https' \
  --connect-timeout 20 --max-time 150 --retry 2 --retry-delay 5 \
  --output "$partial" "$url" || die "cannot download $url"
actual=$(sha256_of "$partial")
[ -n "$actual" ] || die "cannot compute the SHA-256 of $partial"
size=$(wc -c <"$partial" | tr -d ' ')
printf 'downloaded %s bytes, SHA-256 %s\n' "$size" "$actual"

if [ -z "$expected" ]; then
  printf '::warning title=Client image not pinned::No SHA-256 is set for %s; this run used %s. Check it and set it in the workflow.\n' \
    "$url" "$actual"
elif [ "$actual" != "$expected" ]; then
  die "refused: SHA-256 $actual, expected $expected"
else
  printf 'SHA-256 matches the pinned value\n'
fi
mv "$partial" "$out" || die "cannot write $out"
