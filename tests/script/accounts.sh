#!/bin/bash
# The simulated Mac's accounts: the console user's administrator prompt runs
# its command as root through the broker and gives back what it wrote; the
# second account is an ordinary user whose prompt is refused, and who may
# hard-link a file it does not own, as on macOS; the kernel's link
# protections are recorded.
# Usage: accounts.sh   (environment: LAUNCHER)
set -u
if [ "${1:-}" != --inside ]; then
  : "${LAUNCHER:?}"
  ctl=$(mktemp -d "${TMPDIR:-/tmp}/accounts.XXXXXX")
  trap 'rm -rf "$ctl"' EXIT
  "$LAUNCHER" --control "$ctl" -- "$0" --inside || exit 1
  # What the kernel enforces here, and macOS does not, as the launcher found it.
  expected=$(for s in protected_symlinks protected_hardlinks protected_regular protected_fifos; do
    printf '%s=%s\n' "$s" "$(cat "/proc/sys/fs/$s")"
  done)
  [ "$(cat "$ctl/kernel-link-protections")" = "$expected" ] || {
    echo "FAIL: kernel-link-protections [$(cat "$ctl/kernel-link-protections")], expected [$expected]"
    exit 1
  }
  echo ok
  exit 0
fi

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
as_user=/.simmac/bin/as-console-user
as_intruder=/.simmac/bin/as-intruder
privileges='with administrator privileges'

# Who each one is.
[ "$("$as_user" id -un):$("$as_user" id -u):$("$as_user" id -gn)" = "tecnico:501:staff" ] || fail "console user: $("$as_user" id)"
[ "$("$as_intruder" id -un):$("$as_intruder" id -u):$("$as_intruder" id -gn)" = "intruso:502:staff" ] || fail "intruder: $("$as_intruder" id)"
# shellcheck disable=SC2016  # expanded by the inner shell
[ "$("$as_intruder" sh -c 'echo "$HOME ${SIMMAC_SESSION:-none}"')" = "/Users/intruso none" ] || fail "intruder's home or session"

# The console user's prompt: the command runs as root, its output, error
# output and status come back as osascript gives them.
out=$("$as_user" /usr/bin/osascript -e "do shell script \"id -u; echo \$PATH\" $privileges" 2>&1)
status=$?
[ "$status:$out" = $'0:0\n/usr/bin:/bin:/usr/sbin:/sbin' ] || fail "console user's prompt: status $status: $out"
out=$("$as_user" /usr/bin/osascript -e "do shell script \"echo out; echo wrong >&2; exit 3\" $privileges" 2>/tmp/err)
status=$?
[ "$status:$out" = "1:out" ] || fail "a failing command: status $status, output [$out]"
grep -qx '0:[0-9]*: execution error: wrong (3)' /tmp/err || fail "a failing command's error: $(cat /tmp/err)"

# Refused prompts run nothing: the fault's, and the second account's.
: >/.simmac/control/faults/prompt-refused
out=$("$as_user" /usr/bin/osascript -e "do shell script \"touch /ran\" $privileges" 2>&1)
status=$?
rm -f /.simmac/control/faults/prompt-refused
[[ "$status" -eq 1 && "$out" == *"User canceled. (-128)"* ]] || fail "the refused prompt: status $status: $out"
out=$("$as_intruder" /usr/bin/osascript -e "do shell script \"touch /ran\" $privileges" 2>&1)
status=$?
[[ "$status" -eq 1 && "$out" == *"User canceled. (-128)"* ]] || fail "the intruder's prompt: status $status: $out"
[ ! -e /ran ] || fail "a refused prompt ran its command"

# A hard link to a file of the console user's in /tmp (as the installer's
# files are) that the intruder may not read, as macOS's link(2) allows; the
# intruder still cannot read it.
"$as_user" sh -c 'mkdir -m 0700 /tmp/own && echo secret >/tmp/own/secret && chmod 0600 /tmp/own/secret &&
                  chmod 0755 /tmp/own'
"$as_intruder" --link /tmp/own/secret /tmp/second-name || fail "the intruder's link was refused"
[ "$(stat -c '%h %U %i' /tmp/second-name)" = "2 tecnico $(stat -c %i /tmp/own/secret)" ] ||
  fail "the link is not a second name of the file: $(stat -c '%h %U %i' /tmp/second-name)"
if "$as_intruder" cat /tmp/second-name >/dev/null 2>&1; then fail "the intruder read the user's file"; fi
# Without the helper, the kernel (not macOS) refuses it where protected_hardlinks is on.
if grep -qx protected_hardlinks=1 /.simmac/control/kernel-link-protections &&
   "$as_intruder" ln /tmp/own/secret /tmp/third-name 2>/dev/null; then
  fail "plain ln made a link the kernel should refuse"
fi

if [ "$failures" -ne 0 ]; then
  cat /.simmac/control/events.log
  exit 1
fi
