#!/bin/bash
# The installer's elevated script against the client's real, signed disk
# image, on a Mac (the macOS workflow's real-client job). It renders the
# script with the installer's own code, prepares what the installer prepares
# (a private folder 0700 holding a copy of the image and the script, 0600, a
# random machine password), runs the administrator statement's own command as
# root with the system's tools only, as the administrator prompt would (sudo
# stands in for the prompt, which CI cannot answer): it makes root's folder
# under /private/var/run and runs root's copy of the script. It reports what
# the script said: its exit status, progress lines and log, copied out of
# root's folder. Whether the client really is set
# up is for check-installed-client.sh, which asks the client and the system.
#
# It installs into /Applications, /Library and the console user's Library and
# leaves it all there for the check: run it only on a machine that is thrown
# away afterwards (a CI runner), with sudo that asks for no password, or as
# root inside the simulated Mac. Without --after it refuses a machine where
# the client is already installed or configured; with it, the machine must
# hold the client that step left.
#
# Usage: run-real-client.sh [--after DIR] [--release VERSION] [--team ID] RENDER_TOOL IMAGE STATE_DIR
#   --after DIR  the folder of the step before this one on this machine: of
#                install-older-client.sh (an older release installed, its
#                labels disabled) or of an earlier run-real-client.sh (a
#                second run). The check then also holds the run to it: the
#                labels enabled, the ID kept, a new password in force.
#   --release VERSION  the release the installation must leave in
#                /Applications (the image's), for the check
#   --team ID    the Team ID the script requires of the client's signature
#                (the real client's, on a Mac); without it, the build's own
#                (a development build's is the simulated client's)
#   RENDER_TOOL  the render_script program of the build
#   IMAGE        the client's disk image (checked by verify-client-image.sh)
#   STATE_DIR    a new folder, 0700: settings, password (the check needs it),
#                progress, rdid, run (the options above), password-before
#                (the sealed values the client files held before the run)
#                and logs/ (what the workflow uploads; never the password
#                nor the rendered script, which holds it)
# Status: 0 when the script reported a complete installation, 1 when it did
# not, 2 when the run could not be made.
set -u

usage="usage: run-real-client.sh [--after DIR] [--release VERSION] [--team ID] RENDER_TOOL IMAGE STATE_DIR"
AFTER="" RELEASE="" TEAM=""
while [ "$#" -gt 0 ]; do
  case "$1" in
    --after) AFTER="${2:?$usage}"; shift 2 ;;
    --release) RELEASE="${2:?$usage}"; shift 2 ;;
    --team) TEAM="${2:?$usage}"; shift 2 ;;
    --*) printf '%s\n' "$usage" >&2; exit 2 ;;
    *) break ;;
  esac
done
RENDER="${1:?$usage}"
IMAGE="${2:?$usage}"
STATE="${3:?$usage}"
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=tests/script/macos/real-client-common.sh
. "$here/real-client-common.sh"

# Addresses that lead nowhere: the client stores them and keeps its ID
# without reaching any server. The key has the 44 characters of a real one,
# its trailing "=" included.
SERVER=rd.quorvane.invalid
KEY=UXVvcnZhbmVSZWFsQ2xpZW50Q2hlY2tLZXkwMTIzNDU=
API=https://catalogo.quorvane.invalid
SCRIPT_LIMIT=600

[ -x "$RENDER" ] || die "no render tool at $RENDER"
[ -f "$IMAGE" ] || die "no image at $IMAGE"
[ -e "$STATE" ] && die "$STATE exists; give a new folder"
console_user
if [ -z "$AFTER" ]; then
  for existing in "$APP" "$PREFS" "$AGENT_PLIST" "$DAEMON_PLIST"; do
    [ -e "$existing" ] && die "$existing exists: this machine already has the client"
  done
else
  if [ ! -f "$AFTER/older-release" ] && [ ! -f "$AFTER/settings" ]; then
    die "$AFTER is the folder of neither install-older-client.sh nor run-real-client.sh"
  fi
  AFTER=$(cd "$AFTER" && pwd)
  [ -e "$APP" ] || die "$APP is missing: the step in $AFTER left no client"
fi
as_root true || die "sudo must work without a password"
# The administrator prompt runs its command with the system's tools only
# (the simulated Mac has its tools at the same paths).
SCRIPT_PATH=/usr/bin:/bin:/usr/sbin:/sbin

umask 077
mkdir -p "$STATE/logs" || die "cannot make $STATE"
STATE=$(cd "$STATE" && pwd)
# Letters and digits, as the installer makes the machine password.
PASSWORD=$(LC_ALL=C tr -dc 'A-Za-z0-9' </dev/urandom 2>/dev/null | head -c 16)
[ "${#PASSWORD}" -eq 16 ] || die "cannot make a password"
printf '%s' "$PASSWORD" >"$STATE/password"
printf '%s\n' "server=$SERVER" "key=$KEY" "api=$API" >"$STATE/settings"
printf '%s\n' "after=$AFTER" "release=$RELEASE" >"$STATE/run"
# The sealed passwords before the run: the check holds a second run to
# leaving others.
printf '%s\n' "user=$(password_in_file "$PREFS/RustDesk.toml")" \
  "root=$(password_in_file "$ROOT_PREFS/RustDesk.toml")" >"$STATE/password-before"

mkdir -m 0700 "$STATE/private" || die "cannot make the private folder"
team_setting=()
if [ -n "$TEAM" ]; then team_setting=("team=$TEAM"); fi
prepare_elevated "$RENDER" "$STATE/private" "$IMAGE" "$PASSWORD" \
  "server=$SERVER" "key=$KEY" "api=$API" "bin=$RD" ${team_setting[@]+"${team_setting[@]}"}

say "== the script, as root (console user $USER_NAME, uid $USER_UID, home $USER_HOME)"
start=$SECONDS
bounded "$SCRIPT_LIMIT" "$STATE/logs/script-output.txt" as_root env PATH="$SCRIPT_PATH" /bin/sh -c "$ELEVATED_COMMAND"
status=$?
rm -f "$STATE/private/install.sh"
mv "$STATE/logs/script-output.txt.err" "$STATE/logs/script-errors.txt"
say "the script ended with status $status after $((SECONDS - start)) s"
[ -d "$ROOT_DIR/mount" ] && problem_mount=1 || problem_mount=0
collect_root_folder "$STATE"
cp "$STATE/install.log" "$STATE/logs/quorvane_installer.log"
cp "$STATE/progress" "$STATE/logs/progress.txt"
cp "$STATE/rdid" "$STATE/logs/rdid.txt"

say "--- progress file"; cat "$STATE/progress"
say "--- ID file"; cat "$STATE/rdid"; echo
say "--- installer log"; cat "$STATE/logs/quorvane_installer.log"
for stream in output errors; do
  if [ -s "$STATE/logs/script-$stream.txt" ]; then
    say "--- script $stream (the administrator prompt would show these)"; cat "$STATE/logs/script-$stream.txt"
  fi
done

# What the script itself reported; the client is asked in the next step.
problems=0
problem() { say "SCRIPT: $*"; problems=$((problems + 1)); }
[ "$status" = 0 ] || problem "exit status $status"
id=$(cat "$STATE/rdid")
for line in "2|success|" "3|success|" "4|success|" "5|running|ID obtido: $id — aguardando registro na API"; do
  grep -qF -- "$line" "$STATE/progress" || problem "no progress line starting $line"
done
[ -n "$id" ] || problem "no ID in the ID file"
if grep -E '^[0-9]\|(error|warning)\|' "$STATE/progress"; then problem "a step reported a problem (above)"; fi
grep -qF -- "$PASSWORD" "$STATE/logs/quorvane_installer.log" "$STATE/progress" "$STATE/logs/script-output.txt" \
  "$STATE/logs/script-errors.txt" && problem "the machine password appears in the clear in the log or output"
[ -s "$STATE/logs/script-errors.txt" ] && problem "the script wrote to its error output"
[ "$problem_mount" = 0 ] || problem "the mount folder is still there (the image may still be attached)"
if [ "$problems" -ne 0 ]; then
  say "the script did not report a complete installation ($problems problem(s)); the check follows anyway"
  exit 1
fi
say "the script reported a complete installation"
