#!/bin/bash
# Checks the client's disk image before anything runs from it: it attaches,
# holds RustDesk.app at its top, of the pinned version, whose signature
# verifies (codesign --verify --deep --strict) and names a team. Prints the
# Team ID, and Gatekeeper's view for information.
#
# Usage: verify-client-image.sh IMAGE VERSION [TEAM_ID]
#   VERSION  the bundle's CFBundleShortVersionString must equal it
#   TEAM_ID  when given, the signature's Team ID must equal it
# macOS only. The image is detached again on every way out.
set -u

image="${1:?usage: verify-client-image.sh IMAGE VERSION [TEAM_ID]}"
version="${2:?usage: verify-client-image.sh IMAGE VERSION [TEAM_ID]}"
team_expected="${3:-}"

die() { printf 'verify-client-image: %s\n' "$*" >&2; exit 1; }

mount=$(mktemp -d /tmp/quorvane_client_image.XXXXXX) || die "no mount folder"
attached=0
# shellcheck disable=SC2317  # run by the trap
detach() {
  [ "$attached" = 1 ] && hdiutil detach "$mount" -force >/dev/null 2>&1
  rmdir "$mount" 2>/dev/null
}
trap detach EXIT

hdiutil attach "$image" -nobrowse -readonly -noautoopen -mountpoint "$mount" </dev/null >/dev/null ||
  die "hdiutil cannot attach $image"
attached=1
app="$mount/RustDesk.app"
[ -d "$app" ] || die "no RustDesk.app at the top of the image; it holds: $(cd "$mount" && echo ./* ./.[!.]*)"

found=$(/usr/libexec/PlistBuddy -c 'Print :CFBundleShortVersionString' "$app/Contents/Info.plist" 2>/dev/null)
printf 'bundle version: %s\n' "$found"
[ "$found" = "$version" ] || die "the image holds version '$found', not the pinned $version"

codesign --verify --deep --strict --verbose=2 "$app" || die "the signature of RustDesk.app does not verify"

details=$(codesign -dv --verbose=4 "$app" 2>&1)
printf '%s\n' "$details" | grep -E '^(Identifier|Authority|TeamIdentifier|Timestamp|Runtime Version)='
team=$(printf '%s\n' "$details" | sed -n 's/^TeamIdentifier=//p')
case "$team" in
  ""|"not set") die "RustDesk.app is not signed by a team (TeamIdentifier: ${team:-missing})" ;;
esac
printf 'Team ID: %s\n' "$team"
if [ -n "$team_expected" ] && [ "$team" != "$team_expected" ]; then
  die "signed by team $team, expected $team_expected"
fi
[ -n "$team_expected" ] || printf 'note: no expected Team ID is set; only printed\n'

# For information only: whether Gatekeeper accepts it (notarised or not).
spctl --assess --type execute -vv "$app" 2>&1 | sed 's/^/gatekeeper: /'
exit 0
