#!/bin/bash
# Gathers what a real-client run left, for the workflow to upload, into
# STATE_DIR/logs (readable by the calling user): root's log, progress and ID
# files as the run copied them out of root's folder, the client's own logs
# (the user's and root's), the service's output, the two job files and
# launchd's view of them, the client's processes, and the client's configuration files, with the password, salt,
# key pair and unlock PIN masked. Never fails the job: it is run whatever
# happened before, and whatever it cannot find it notes.
#
# Usage: collect-real-client-logs.sh STATE_DIR
set -u

STATE="${1:?usage: collect-real-client-logs.sh STATE_DIR}"
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=tests/script/macos/real-client-common.sh
. "$here/real-client-common.sh"

LOGS="$STATE/logs"
mkdir -p "$LOGS/client" || exit 0
USER_UID="" USER_HOME=""
if (console_user) >/dev/null 2>&1; then console_user; fi
ROOT_HOME=/var/root

copy() {  # SOURCE NAME: a root-readable file into LOGS/NAME, owned by the caller
  if as_root test -f "$1"; then
    as_root cat "$1" >"$LOGS/$2" 2>/dev/null
  else
    say "not found: $1" >>"$LOGS/missing.txt"
  fi
}

copy_folder() {  # SOURCE NAME
  if as_root test -d "$1"; then
    mkdir -p "$LOGS/$2" && as_root tar -C "$1" -cf - . 2>/dev/null | tar -C "$LOGS/$2" -xf - 2>/dev/null
  else
    say "not found: $1" >>"$LOGS/missing.txt"
  fi
}

# A client configuration file with its secrets masked: a set value shows as
# its length, an empty one as it stands.
copy_masked() {  # SOURCE NAME
  if ! as_root test -f "$1"; then
    say "not found: $1" >>"$LOGS/missing.txt"
    return
  fi
  as_root cat "$1" 2>/dev/null | awk '
    /^[ \t]*(password|salt|key_pair|unlock_pin)[ \t]*=/ {
      name = $0; sub(/[ \t]*=.*/, "", name)
      value = $0; sub(/^[^=]*=[ \t]*/, "", value)
      if (value == "'\'''\''" || value == "\"\"") print name " = " value
      else print name " = <set, " length(value) " characters>"
      next
    }
    { print }' >"$LOGS/$2"
}

[ -f "$STATE/install.log" ] && cp "$STATE/install.log" "$LOGS/quorvane_installer.log"
[ -f "$STATE/progress" ] && cp "$STATE/progress" "$LOGS/progress.txt"
[ -f "$STATE/rdid" ] && cp "$STATE/rdid" "$LOGS/rdid.txt"
copy "$DAEMON_PLIST" "$DAEMON_LABEL.plist"
copy "$AGENT_PLIST" "$AGENT_LABEL.plist"
for stream in out err; do
  for folder in /tmp /var/log; do
    as_root test -f "$folder/rustdesk_service.$stream" &&
      copy "$folder/rustdesk_service.$stream" "client/service${folder//\//-}.$stream"
  done
done
if [ -n "$USER_HOME" ]; then
  copy_folder "$USER_LOGS" client/user-logs
  copy "$PREFS/RustDesk2.toml" client/user-RustDesk2.toml
  copy_masked "$PREFS/RustDesk.toml" client/user-RustDesk.toml
  as_root ls -la "$PREFS" >"$LOGS/client/user-preferences-listing.txt" 2>&1
fi
copy_folder "$ROOT_HOME/Library/Logs/RustDesk" client/root-logs
copy "$ROOT_HOME/Library/Preferences/com.carriez.RustDesk/RustDesk2.toml" client/root-RustDesk2.toml
copy_masked "$ROOT_HOME/Library/Preferences/com.carriez.RustDesk/RustDesk.toml" client/root-RustDesk.toml

{
  say "--- RustDesk processes"
  # shellcheck disable=SC2009  # users and whole command lines, which pgrep does not show together
  ps -axo user,pid,ppid,args 2>/dev/null | grep -iE '[r]ustdesk|[s]ervice$'
  say "--- launchctl print system/$DAEMON_LABEL"
  as_root launchctl print "system/$DAEMON_LABEL" 2>&1 | head -n 60
  if [ -n "$USER_UID" ]; then
    say "--- launchctl print gui/$USER_UID/$AGENT_LABEL"
    as_root launchctl print "gui/$USER_UID/$AGENT_LABEL" 2>&1 | head -n 60
  fi
  for domain in system ${USER_UID:+"gui/$USER_UID"}; do
    say "--- launchctl print-disabled $domain (the client's labels)"
    as_root launchctl print-disabled "$domain" 2>&1 | grep -i -e rustdesk -e 'disabled services' -e 'usage'
  done
  say "--- /Applications/RustDesk.app (release $(bundle_release "$APP"))"
  as_root ls -la "$APP" "$APP/Contents/MacOS" 2>&1
} >"$LOGS/system.txt" 2>&1
say "logs in $LOGS:"
(cd "$LOGS" && find . -type f | sort)
exit 0
