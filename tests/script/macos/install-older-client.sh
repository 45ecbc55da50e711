#!/bin/bash
# Leaves a Mac the way an older release of the client and its own service
# leave it after an interrupted update or a user's switch in Login Items:
#   - RustDesk.app of that release copied into /Applications from its image,
#     owned by the console user (as dragging it there leaves it);
#   - the service's two job files written as that release's own installation
#     writes them (root:wheel, 0644), the daemon loaded with
#     "launchctl load -w" as root and the agent with "launchctl load -w" as
#     the user, in the user's session, as the client does;
#   - once both jobs are loaded and the user's client answers with an ID:
#     the daemon unloaded with "launchctl unload -w" (the client's updater
#     and removal: the label is marked disabled) and the agent's label
#     disabled with "launchctl disable gui/UID/LABEL" while its job stays
#     loaded (a switch in Login Items); launchd must then list both labels
#     as disabled.
# It records, for the run that follows (run-real-client.sh --after) and its
# check: the release (older-release), the ID the older client gave
# (old-id, when it gave one) and the pids of its processes (old-pids); and
# in logs/: the job files, launchd's view and its disabled lists.
#
# Run it only on a machine that is thrown away afterwards (a CI runner),
# with sudo that asks for no password, or as root inside the simulated Mac.
#
# Usage: install-older-client.sh IMAGE RELEASE STATE_DIR
#   IMAGE    the older release's disk image (checked by verify-client-image.sh)
#   RELEASE  its release, 1.2.2 or later (the job files differ by release)
#   STATE_DIR  a new folder
# Status: 0 when the machine is left in that state, 1 when it could not be,
# 2 when the run could not be made.
set -u

IMAGE="${1:?usage: install-older-client.sh IMAGE RELEASE STATE_DIR}"
RELEASE_OLD="${2:?usage: install-older-client.sh IMAGE RELEASE STATE_DIR}"
STATE="${3:?usage: install-older-client.sh IMAGE RELEASE STATE_DIR}"
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=tests/script/macos/real-client-common.sh
. "$here/real-client-common.sh"

case "$RELEASE_OLD" in
  *[!0-9.]*|.*|*.|*..*) die "not a release: $RELEASE_OLD" ;;
esac
[ "$(printf '%s' "$RELEASE_OLD" | tr -cd . | wc -c | tr -d ' ')" = 2 ] || die "not a release: $RELEASE_OLD"
release_before "$RELEASE_OLD" 1.2.2 && die "$RELEASE_OLD is older than 1.2.2, the oldest release the installer meets"
[ -f "$IMAGE" ] || die "no image at $IMAGE"
[ -e "$STATE" ] && die "$STATE exists; give a new folder"
console_user
for existing in "$APP" "$AGENT_PLIST" "$DAEMON_PLIST"; do
  [ -e "$existing" ] && die "$existing exists: this machine already has the client"
done
as_root true || die "sudo must work without a password"

umask 077
mkdir -p "$STATE/logs" || die "cannot make $STATE"
STATE=$(cd "$STATE" && pwd)
LOGS="$STATE/logs"
scratch=$(mktemp -d /tmp/quorvane_older.XXXXXX) || die "no scratch folder"
mount="$scratch/mount"
mkdir -m 0700 "$mount" || die "cannot make $mount"
attached=0
# shellcheck disable=SC2317  # run by the trap
finish() {
  [ "$attached" = 1 ] && as_root hdiutil detach "$mount" -force >/dev/null 2>&1
  rm -rf "$scratch"
}
trap finish EXIT

failed() { say "FAIL: $*"; exit 1; }
step() { say "== $*"; }

# ---- the job files, as each release writes them --------------------------------

# What the daemon runs: 1.2.2-1.2.3 the program itself, named in lower case
# (the Mac's file system ignores case); 1.2.4-1.2.5 after a short sleep;
# 1.2.6-1.3.6 only while the user's agent runs; from 1.3.7 the bundle's own
# "service" program.
daemon_arguments() {
  local macos="$APP/Contents/MacOS"
  if release_before "$RELEASE_OLD" 1.2.4; then
    printf '        <string>%s</string>\n        <string>--service</string>\n' "$macos/rustdesk"
    return
  fi
  printf '        <string>/bin/sh</string>\n        <string>-c</string>\n'
  if release_before "$RELEASE_OLD" 1.2.6; then
    printf '        <string>sleep 1.5; %s --service</string>\n' "$macos/RustDesk"
  elif release_before "$RELEASE_OLD" 1.3.7; then
    printf "        <string>sleep 3; if pgrep -f '%s --server' > /dev/null; then %s --service; fi</string>\n" \
      "$macos/RustDesk" "$macos/RustDesk"
  else
    printf '        <string>%s</string>\n' "$macos/service"
  fi
}

# Lines every job file of the release carries besides its own.
common_keys() {
  # From 1.4.6 the jobs name the app, so that Login Items shows them as the client's.
  release_before "$RELEASE_OLD" 1.4.6 ||
    printf '        <key>AssociatedBundleIdentifiers</key>\n        <string>com.carriez.rustdesk</string>\n'
  # From 1.2.4 launchd may restart them after a second.
  release_before "$RELEASE_OLD" 1.2.4 ||
    printf '        <key>ThrottleInterval</key>\n        <integer>1</integer>\n'
}

daemon_plist() {
  cat <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
    <dict>
        <key>Label</key>
        <string>$DAEMON_LABEL</string>
$(common_keys)
        <key>KeepAlive</key>
        <true/>
        <key>ProgramArguments</key>
        <array>
$(daemon_arguments)
        </array>
        <key>RunAtLoad</key>
        <true/>
        <key>WorkingDirectory</key>
        <string>$APP/Contents/MacOS/</string>
        <key>StandardErrorPath</key>
        <string>/tmp/rustdesk_service.err</string>
        <key>StandardOutPath</key>
        <string>/tmp/rustdesk_service.out</string>
    </dict>
</plist>
EOF
}

agent_plist() {
  local program="$APP/Contents/MacOS/RustDesk"
  release_before "$RELEASE_OLD" 1.2.4 && program="$APP/Contents/MacOS/rustdesk"
  cat <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
    <dict>
        <key>Label</key>
        <string>$AGENT_LABEL</string>
$(common_keys)
        <key>LimitLoadToSessionType</key>
        <array>
            <string>LoginWindow</string>
            <string>Aqua</string>
        </array>
        <key>KeepAlive</key>
        <dict>
            <key>SuccessfulExit</key>
            <false/>
            <key>AfterInitialDemand</key>
            <false/>
        </dict>
        <key>RunAtLoad</key>
        <true/>
        <key>ProgramArguments</key>
        <array>
            <string>$program</string>
            <string>--server</string>
        </array>
        <key>WorkingDirectory</key>
        <string>$APP/Contents/MacOS/</string>
    </dict>
</plist>
EOF
}

# The client's own installation writes each file with root's umask and
# then hands it to root:wheel.
write_job_file() {  # FILE (text on standard input)
  # shellcheck disable=SC2016  # expanded by that shell
  as_root sh -c 'umask 022 && cat >"$1" && chown root:wheel "$1"' write "$1"
}

# ---- launchd --------------------------------------------------------------------

job_loaded() {  # TARGET
  bounded 30 "$scratch/print" as_root launchctl print "$1"
}

old_id() {  # as root inside the user's session: every release answers root
  bounded 30 "$scratch/id" as_root launchctl asuser "$USER_UID" sudo -u root env HOME=/var/root "$RD" --get-id || return 1
  OLD_ID=$(tail -n 1 "$scratch/id" | tr -d '\r')
  printf '%s\n' "$OLD_ID" | grep -Eqx '[0-9]{6,10}'
}

# ---- the older client, installed --------------------------------------------

step "RustDesk $RELEASE_OLD into /Applications (console user $USER_NAME, uid $USER_UID)"
bounded 120 "$scratch/attach" as_root hdiutil attach "$IMAGE" -nobrowse -mountpoint "$mount" ||
  failed "hdiutil cannot attach $IMAGE: $(cat "$scratch/attach.err")"
attached=1
[ -d "$mount/RustDesk.app" ] || failed "no RustDesk.app at the top of $IMAGE"
# -p: the modes of the image, not this driver's closed mask.
as_root cp -pR "$mount/RustDesk.app" /Applications/ || failed "cannot copy RustDesk.app into /Applications"
as_root hdiutil detach "$mount" -force >/dev/null 2>&1 && attached=0
as_root chown -R "$USER_NAME" "$APP" || failed "cannot give $APP to $USER_NAME"
found=$(bundle_release "$APP")
[ "$found" = "$RELEASE_OLD" ] || failed "the installed bundle declares release '$found', not $RELEASE_OLD"
say "installed: RustDesk $found, owned by $USER_NAME"

step "the service's job files, as $RELEASE_OLD writes them"
daemon_plist | write_job_file "$DAEMON_PLIST" || failed "cannot write $DAEMON_PLIST"
agent_plist | write_job_file "$AGENT_PLIST" || failed "cannot write $AGENT_PLIST"
as_root cat "$DAEMON_PLIST" >"$LOGS/$DAEMON_LABEL.plist"
as_root cat "$AGENT_PLIST" >"$LOGS/$AGENT_LABEL.plist"

step "loading both jobs as the client does"
bounded 30 "$scratch/load" as_root launchctl load -w "$DAEMON_PLIST" ||
  failed "launchctl load -w $DAEMON_PLIST: $(cat "$scratch/load" "$scratch/load.err")"
bounded 30 "$scratch/load" as_root launchctl asuser "$USER_UID" sudo -H -u "$USER_NAME" -- launchctl load -w "$AGENT_PLIST" ||
  failed "launchctl load -w $AGENT_PLIST as $USER_NAME: $(cat "$scratch/load" "$scratch/load.err")"
poll 30 job_loaded "system/$DAEMON_LABEL" || failed "launchd did not load system/$DAEMON_LABEL within 30 s"
poll 30 job_loaded "gui/$USER_UID/$AGENT_LABEL" || failed "launchd did not load gui/$USER_UID/$AGENT_LABEL within 30 s"
OLD_ID=""
if poll 60 old_id; then
  say "the older client gives the ID $OLD_ID"
  printf '%s' "$OLD_ID" >"$STATE/old-id"
else
  # Not every release answers on every system: the run that follows then
  # has no ID to keep.
  say "warning: the older client gave no ID within 60 s (it printed: $(tr '\n' '|' <"$scratch/id"))"
fi
for target in "system/$DAEMON_LABEL" "gui/$USER_UID/$AGENT_LABEL"; do
  job_loaded "$target"
  cat "$scratch/print" "$scratch/print.err" >"$LOGS/launchctl-${target%%/*}-loaded.txt"
done

step "both labels disabled: the daemon unloaded with -w, the agent switched off"
bounded 30 "$scratch/unload" as_root launchctl unload -w "$DAEMON_PLIST" ||
  failed "launchctl unload -w $DAEMON_PLIST: $(cat "$scratch/unload" "$scratch/unload.err")"
bounded 30 "$scratch/disable" as_root launchctl disable "gui/$USER_UID/$AGENT_LABEL" ||
  failed "launchctl disable gui/$USER_UID/$AGENT_LABEL: $(cat "$scratch/disable" "$scratch/disable.err")"
for pair in "system $DAEMON_LABEL" "gui/$USER_UID $AGENT_LABEL"; do
  domain=${pair%% *} label=${pair#* }
  label_disabled "$domain" "$label" "$LOGS/print-disabled-${domain%%/*}.txt"
  case $? in
    0) say "launchd lists $label as disabled in $domain" ;;
    1) failed "launchd does not list $label as disabled in $domain: $(grep -F "$label" "$LOGS/print-disabled-${domain%%/*}.txt")" ;;
    *) failed "launchctl print-disabled $domain: $(cat "$LOGS/print-disabled-${domain%%/*}.txt"*)" ;;
  esac
done

printf '%s\n' "$RELEASE_OLD" >"$STATE/older-release"
client_pids >"$STATE/old-pids"
{
  say "--- the older client's processes"
  # shellcheck disable=SC2009  # users and whole command lines
  ps -axo user,pid,ppid,args 2>/dev/null | grep -i '[r]ustdesk'
  say "--- /Applications/RustDesk.app"
  as_root ls -la "$APP" "$APP/Contents/MacOS" 2>&1
} >"$LOGS/system.txt" 2>&1
say "the machine holds RustDesk $RELEASE_OLD with both labels disabled; processes: $(tr '\n' ' ' <"$STATE/old-pids")"
