#!/bin/bash
# select-xcode.sh with stand-ins for xcrun, xcode-select and sudo: each Xcode
# of a scratch Applications folder reports the SDK version its folder holds,
# as the real xcrun does for DEVELOPER_DIR or the selected folder.
# Usage: test-select-xcode.sh
# portable: linux-only file (ctest runs it on Linux)
set -u
here="$(cd "$(dirname "$0")" && pwd)"
work=$(mktemp -d /tmp/quorvane_select_xcode.XXXXXX) || exit 2
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"
cat >"$work/bin/xcrun" <<'STUB'
#!/bin/bash
folder="${DEVELOPER_DIR:-$(cat "$STATE")}"
[ "$*" = "--sdk macosx --show-sdk-version" ] && [ -f "$folder/sdk" ] || { echo "xcrun: error: SDK \"macosx\" cannot be located" >&2; exit 1; }
cat "$folder/sdk"
STUB
cat >"$work/bin/xcode-select" <<'STUB'
#!/bin/bash
case "$1" in
  -p) cat "$STATE" ;;
  -s) [ "$(id -u)" = 0 ] || [ -n "${SUDOED:-}" ] || { echo "xcode-select: error: --switch must be run as root" >&2; exit 1; }
      [ -d "$2" ] || exit 1; printf '%s' "$2" >"$STATE" ;;
  *) exit 1 ;;
esac
STUB
printf '#!/bin/bash\nSUDOED=1 exec "$@"\n' >"$work/bin/sudo"
chmod +x "$work/bin/"*
failures=0

# case NAME STATUS SELECTED APP=SDK...: the runner's default is the first
# app; STATUS and the folder selected afterwards are what must follow.
case_() {
  local name="$1" status="$2" selected="$3" app apps="$work/$1" got
  shift 3
  for app in "$@"; do
    mkdir -p "$apps/${app%=*}/Contents/Developer"
    printf '%s\n' "${app#*=}" >"$apps/${app%=*}/Contents/Developer/sdk"
  done
  printf '%s' "$apps/${1%=*}/Contents/Developer" >"$work/state"
  PATH="$work/bin:$PATH" STATE="$work/state" "$here/select-xcode.sh" "$apps" >"$work/out" 2>&1
  got=$?
  if [ "$got" != "$status" ] || [ "$(cat "$work/state")" != "$apps/$selected/Contents/Developer" ]; then
    printf 'FAIL %s: status %s (expected %s), selected %s (expected %s)\n' "$name" "$got" "$status" \
      "$(cat "$work/state")" "$apps/$selected/Contents/Developer"
    cat "$work/out"
    failures=$((failures + 1))
  fi
}
case_ xcode-26-kept 0 Xcode.app Xcode.app=26.1 Xcode_26.2.app=26.2
case_ xcode-16-kept 0 Xcode.app Xcode.app=15.5
case_ newest-26-selected 0 Xcode_26.2.app Xcode.app=27.0 Xcode_26.0.1.app=26.0 Xcode_26.2.app=26.2 Xcode_26.10.app=26.1
case_ no-minor 0 Xcode_26.app Xcode.app=28.1 Xcode_26.app=26
case_ no-xcode-26 1 Xcode.app Xcode.app=27.0 Xcode_27.1.app=27.1 Xcode_16.4.app=15.5
grep -q "no Xcode 26 is installed" "$work/out" || { echo "FAIL no-xcode-26: does not say why"; failures=$((failures + 1)); }
exit "$failures"
