#!/bin/bash
# The elevated install script's prologue and first step against the real
# system of a Mac: it renders the script with the installer's own code, runs it
# as root under /bin/bash, as the administrator prompt would, with the real
# stat, dscl and hdiutil, on a file that is no disk image, and checks what it
# left: the exit status, the progress lines, the ID file, the installer log.
# A whole installation with the real client is run-real-client.sh's.
#
# Run it only on a machine that can be thrown away (a CI runner), as the user
# logged in at the console, with sudo that asks for no password. It refuses
# to start when RustDesk.app is already there.
#
# Usage: run-real.sh RENDER_TOOL [CASE...]
#   RENDER_TOOL  the render_script program of the build
#   CASE         attach_fails (the default)
#
# Inside the simulated Mac on Linux (devkit/simmac/run-in-mac, as root) the
# simulated tools stand in for the real ones; everything else is the same.
set -u

RENDER="${1:?usage: run-real.sh RENDER_TOOL [CASE...]}"
shift

here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=tests/script/macos/real-client-common.sh
. "$here/real-client-common.sh"

PASS=Xk42mPq7Rt9wZa3B
SERVER=rd.example.net
KEY=QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo0NTY3ODk=
API=https://catalogo.example.net
failures=0

# ---- the machine --------------------------------------------------------------

console_user
if [ "$SIMULATED" = 0 ] && [ "$USER_NAME" != "$(id -un)" ]; then
  die "run me as the console user ($USER_NAME), not as $(id -un)"
fi
APP_SUPPORT="$USER_HOME/Library/Application Support/RustDesk"
# The administrator prompt runs its command with the system's tools only
# (the simulated Mac has its tools at the same paths).
SCRIPT_PATH=/usr/bin:/bin:/usr/sbin:/sbin

for existing in "$APP" "$PREFS" "$APP_SUPPORT"; do
  [ -e "$existing" ] && die "$existing exists; this run would replace it and remove it at the end"
done
as_root true || die "sudo must work without a password"

work=$(mktemp -d /tmp/quorvane_real.XXXXXX) || die "no work folder"

stop_client() {
  as_root pkill -x RustDesk 2>/dev/null
  sleep 1
}

cleanup() {
  stop_client
  as_root rm -rf "$APP" "$PREFS" "$APP_SUPPORT"
  # An image the script could not detach (it detaches on every path it knows).
  local folder
  if [ "$SIMULATED" = 0 ]; then
    for folder in /private/var/run/quorvane.*/mount "$work/check-mount"; do
      [ -d "$folder" ] && as_root hdiutil detach "$folder" -force >/dev/null 2>&1
    done
  fi
  as_root rm -rf "$work"
}
trap cleanup EXIT

# ---- one installation ---------------------------------------------------------

# run_script IMAGE: prepares what the installer prepares, renders the script
# and runs it as root; sets status and the paths below.
run_script() {
  run=$(mktemp -d "$work/run.XXXXXX") || die "no run folder"
  mkdir -m 0700 "$run/private" || die "no private folder"
  prepare_elevated "$RENDER" "$run/private" "$1" "$PASS" \
    "server=$SERVER" "key=$KEY" "api=$API" "bin=$APP/Contents/MacOS/RustDesk"
  progress="$run/progress" rdid="$run/rdid" mount="$ROOT_DIR/mount"
  local start=$SECONDS
  as_root env PATH="$SCRIPT_PATH" /bin/sh -c "$ELEVATED_COMMAND" >"$run/out" 2>"$run/err"
  status=$?
  say "the script ended with status $status after $((SECONDS - start)) s"
  mount_left=0
  [ -e "$mount" ] && mount_left=1
  collect_root_folder "$run"
  cp "$run/install.log" "$run/log"
}

# ---- checks -------------------------------------------------------------------

fail() {
  say "FAIL: $*"
  failures=$((failures + 1))
}

expect_status() {
  [ "$status" = "$1" ] || fail "exit status $status, expected $1"
}

# expect_text FILE: the file's content equals standard input exactly. Feed
# it with "< <(…)", never from a pipe: at a pipe's end it runs in a subshell,
# and its failure would be lost with that subshell's count.
expect_text() {
  local expected actual
  expected=$(cat)
  actual=$(cat "$1" 2>/dev/null)
  if [ "$actual" != "$expected" ]; then
    fail "$(basename "$1") differs from what was expected:"
    diff <(printf '%s\n' "$expected") "$1"
  fi
}

expect_line() {  # FILE REGEX (extended, whole line)
  grep -qE -- "^$2\$" "$1" 2>/dev/null || fail "no line matching /$2/ in $1"
}

expect_no_line() {  # FILE REGEX
  if grep -qE -- "$2" "$1" 2>/dev/null; then fail "unexpected /$2/ in $1"; fi
}

report() {  # CASE
  if [ "$failures" -ne 0 ]; then
    say "--- progress:"; cat "$progress" 2>/dev/null
    say "--- log:"; cat "$run/log" 2>/dev/null
    say "--- script output:"; cat "$run/out" "$run/err" 2>/dev/null
    say "not ok: $1"
    exit 1
  fi
  say "ok: $1"
}

# ---- the cases ----------------------------------------------------------------

case_attach_fails() {
  # Something that is no disk image: the real hdiutil refuses to attach it.
  printf 'not a disk image\n' >"$work/not-an-image.dmg"
  run_script "$work/not-an-image.dmg"
  expect_status 1
  expect_text "$progress" < <(printf '%s\n' "1|running|Montando imagem DMG" "1|error|Falha ao montar DMG")
  expect_text "$rdid" </dev/null
  expect_line "$run/log" "\[bash\] target user: $USER_NAME \(uid $USER_UID, home $USER_HOME\)"
  expect_no_line "$run/log" "step 2|installer script end"
  [ ! -e "$APP" ] || fail "$APP exists after a failed attach"
  [ "$mount_left" = 0 ] || fail "the mount folder was left in root's folder"
}

[ "$#" -eq 0 ] && set -- attach_fails
for name in "$@"; do
  declare -F "case_$name" >/dev/null || die "no such case: $name"
done
for name in "$@"; do
  say "== $name"
  "case_$name"
  report "$name"
done
