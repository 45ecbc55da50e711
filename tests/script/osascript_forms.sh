#!/bin/bash
# The simulated administrator prompt (devkit/simmac/tools/osascript) takes the
# two statements the installer may give it, reads AppleScript's string
# escapes, runs nothing it refuses, and refuses every other form.
# Usage: osascript_forms.sh   (environment: LAUNCHER)
set -u
if [ "${1:-}" != --inside ]; then
  : "${LAUNCHER:?}"
  ctl=$(mktemp -d "${TMPDIR:-/tmp}/osascript-forms.XXXXXX")
  trap 'rm -rf "$ctl"' EXIT
  "$LAUNCHER" --control "$ctl" -- "$0" --inside
  exit
fi

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
events=/.simmac/control/events.log

# accepted STATEMENT OUTPUT [PROMPT]: runs, prints OUTPUT, shows PROMPT.
accepted() {
  local output status
  output=$(osascript -e "$1" 2>&1)
  status=$?
  [ "$status" -eq 0 ] || fail "refused (status $status): $1: $output"
  [ "$output" = "$2" ] || fail "printed [$output], expected [$2]: $1"
  if [ -n "${3:-}" ]; then
    grep -qxF -- "$3" <(sed 's/^[0-9:]* //' "$events") || fail "no prompt event [$3]: $1"
  fi
}

# refused STATEMENT: status 2, said so, and nothing ran.
refused() {
  local output status
  rm -f /tmp/ran
  output=$(osascript -e "$1" 2>&1)
  status=$?
  [ "$status" -eq 2 ] || fail "status $status, expected 2: $1"
  case "$output" in *"unsupported usage"*) ;; *) fail "no refusal said: $1: $output" ;; esac
  [ ! -e /tmp/ran ] || fail "ran although refused: $1"
}

privileges='with administrator privileges'
accepted "do shell script \"printf '%s' ok\" $privileges" "ok"
accepted "do shell script \"printf '%s' \\\"a\\\\\\\\b\\\"\" with prompt \"Texto \\\"citado\\\" \\\\ fim\" $privileges" \
  'a\b' 'osascript prompt: Texto "citado" \ fim'
accepted "do shell script \"printf '%s' çã\" with prompt \"O Instalador\\tprecisa\" $privileges" "çã" \
  "osascript prompt: O Instalador"$'\t'"precisa"

refused "do shell script \"touch /tmp/ran\" $privileges with prompt \"x\""
refused "do shell script \"touch /tmp/ran\" with prompt \"x\""
refused "do shell script \"touch /tmp/ran\""
refused "do shell script \"touch /tmp/ran\\q\" $privileges"
refused "do shell script \"touch /tmp/ran $privileges"
refused "do shell script \"touch /tmp/ran\" with prompt \"x $privileges"
refused "do shell script \"touch /tmp/ran\" $privileges and more"
refused "do shell script \"touch\" /tmp/ran\" $privileges"
refused "do shell script \"touch /tmp/ran\" with prompt x $privileges"
refused "tell application \"Finder\" to do shell script \"touch /tmp/ran\" $privileges"

if [ "$failures" -ne 0 ]; then
  echo "--- events:"
  cat "$events"
  exit 1
fi
echo "ok"
