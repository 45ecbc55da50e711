#!/bin/bash
# run-in-mac refuses a fault switch that devkit/simmac/faults does not list
# (a misspelt one would turn nothing on, and a test of it pass for nothing),
# before it runs anything; a listed one, with its value, is turned on.
# Usage: unknown_fault.sh   (environment: LAUNCHER)
set -u
: "${LAUNCHER:?}"
ctl=$(mktemp -d "${TMPDIR:-/tmp}/unknown-fault.XXXXXX")
trap 'rm -rf "$ctl"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

misspelt=promt-refused
output=$("$LAUNCHER" --control "$ctl" --fault disk-full --fault "$misspelt" -- touch /.simmac/control/ran 2>&1)
status=$?
[ "$status" -eq 125 ] || fail "a misspelt fault: status $status, expected 125"
grep -q "^run-in-mac: unknown fault promt-refused (known: .*prompt-refused" <<<"$output" ||
  fail "a misspelt fault: said [$output]"
[ ! -e "$ctl/ran" ] || fail "a misspelt fault: the command ran"

output=$("$LAUNCHER" --control "$ctl" --fault image-first-bundle=Alpha.app --fault dscl-fails -- \
  cat /.simmac/control/faults/image-first-bundle /.simmac/control/faults/dscl-fails 2>&1)
status=$?
[ "$status" -eq 0 ] || fail "listed faults: status $status: $output"
[ "$output" = Alpha.app ] || fail "listed faults: read [$output], expected [Alpha.app]"

[ "$failures" -eq 0 ] && echo "unknown fault: refused; listed faults: turned on"
[ "$failures" -eq 0 ]
