#!/bin/bash
# Asks the installed client and the system, not the install script, whether
# the installation that run-real-client.sh ran is in force, then restarts the
# client's agent (launchctl kickstart -k) and asks again:
#   - each of the five options, read back as root inside the console user's
#     session with root's own home (the installer's form), read back again
#     with an empty home (so only the running client can answer, not root's
#     own files), and found in the console user's options file and in root's
#     (the service's master copy, which a starting client adopts);
#   - the console user's password file and root's hold a password (not '',
#     never the password itself);
#   - --get-id gives the same ID to root and to the user, the one the script
#     reported;
#   - both launchd jobs of the client's service are installed and loaded;
#   - the console user's client runs (pgrep -u UID -x RustDesk; after the
#     restart: the agent's new process);
#   - no root-owned file in the user's client folders; the bundle and the
#     job files owned by root:wheel and not writable by group or others;
#   - when the run was given the release it must leave: the bundle in
#     /Applications declares it;
#   - when the run followed another step on this machine (run-real-client.sh
#     --after): launchd lists neither label as disabled, the ID is the one
#     the machine had before (the earlier run's, or the older client's), the
#     sealed password in both files is another than before the run (the new
#     one is in force), and no process of a replaced older release is left.
# Every command and every wait is bounded. Prints each result, then the
# progress file and the installer log.
#
# Usage: check-installed-client.sh STATE_DIR   (the folder of run-real-client.sh)
# Status: 0 when everything holds, 1 when something does not, 2 when the
# check could not run.
set -u

STATE="${1:?usage: check-installed-client.sh STATE_DIR}"
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=tests/script/macos/real-client-common.sh
. "$here/real-client-common.sh"

if [ ! -f "$STATE/settings" ] || [ ! -f "$STATE/password" ]; then
  die "$STATE is not the folder of a run of run-real-client.sh"
fi
STATE=$(cd "$STATE" && pwd)
LOGS="$STATE/logs"
mkdir -p "$LOGS" || die "cannot write to $LOGS"
read_settings "$STATE"
read_run "$STATE"
PASSWORD=$(cat "$STATE/password")
REPORTED_ID=$(cat "$STATE/rdid" 2>/dev/null)
console_user
as_root true || die "sudo must work without a password"
scratch=$(mktemp -d /tmp/quorvane_check.XXXXXX) || die "no scratch folder"
# An empty home for root: with it, root's own files hold no option, so only
# the user's running client can answer a read-back.
blind_home=$(as_root mktemp -d /tmp/quorvane_blind_home.XXXXXX) || die "no empty home"
trap 'rm -rf "$scratch"; as_root rm -rf "$blind_home"' EXIT

failures=0
ok() { say "ok: $*"; }
fail() { say "FAIL: $*"; failures=$((failures + 1)); }

# ---- asking the client -------------------------------------------------------

# The client as root inside the console user's session: HOME root's own (the
# installer's form) or the empty one. Standard output lands in $scratch/out.
as_root_client() {  # HOME ARG...
  local home="$1"
  shift
  bounded 30 "$scratch/out" as_root launchctl asuser "$USER_UID" sudo -u root env HOME="$home" "$RD" "$@"
}

as_user_client() {  # ARG...
  bounded 30 "$scratch/out" as_root launchctl asuser "$USER_UID" sudo -H -u "$USER_NAME" -- "$RD" "$@"
}

# The value the client printed: its last line of standard output (anything
# it logs comes before), without the line end.
printed() { tail -n 1 "$scratch/out" | tr -d '\r'; }

# show: what the last command printed, for a failure.
show() {
  say "    printed: $(tr '\n' '|' <"$scratch/out")"
  [ -s "$scratch/out.err" ] && say "    errors: $(tr '\n' '|' <"$scratch/out.err")"
  return 0
}

# An option's value in a client options file: KEY = 'VALUE' in its
# [options] table.
option_in_file() {  # FILE KEY
  as_root cat "$1" 2>/dev/null | awk -v key="$2" '
    /^[ \t]*\[/ { section = $0; sub(/^[ \t]*\[[ \t]*/, "", section); sub(/[ \t]*\].*$/, "", section); next }
    section == "options" {
      line = $0
      if (match(line, /^[ \t]*[^ \t=]+[ \t]*=/)) {
        name = substr(line, 1, RLENGTH - 1); gsub(/[ \t]/, "", name)
        if (name != key) next
        value = substr(line, RLENGTH + 1)
        sub(/^[ \t]+/, "", value); sub(/[ \t\r]+$/, "", value)
        if (value ~ /^'\''.*'\''$/ || value ~ /^".*"$/) value = substr(value, 2, length(value) - 2)
        print value
        exit
      }
    }'
}

# ---- the checks --------------------------------------------------------------

check_options() {  # PHASE
  local phase="$1" key want got file
  # The files first: a read-back with root's home rewrites root's copy from
  # the running client's answer (the client does so for every such read).
  for key in $OPTION_KEYS; do
    want=$(expected_option "$key")
    for file in "$PREFS/RustDesk2.toml" "$ROOT_PREFS/RustDesk2.toml"; do
      got=$(option_in_file "$file" "$key")
      if [ "$got" = "$want" ]; then
        ok "$phase: $file holds $key"
      else
        fail "$phase: $file holds $key = '$got', expected '$want'"
      fi
    done
  done
  for key in $OPTION_KEYS; do
    want=$(expected_option "$key")
    if as_root_client /var/root --option "$key" && [ "$(printed)" = "$want" ]; then
      ok "$phase: --option $key as root reads back $want"
    else
      fail "$phase: --option $key as root (HOME=/var/root) does not read back $want"; show
    fi
    if as_root_client "$blind_home" --option "$key" && [ "$(printed)" = "$want" ]; then
      ok "$phase: the running client answers $key = $want"
    else
      fail "$phase: the running client does not answer $key = $want (root read-back with an empty home)"; show
    fi
  done
}

# The restarted client answers: an option reads back through it (which ones
# all do is for the checks that follow).
client_answers() {
  local key
  for key in $OPTION_KEYS; do
    if as_root_client "$blind_home" --option "$key" && [ "$(printed)" = "$(expected_option "$key")" ]; then
      ANSWERED="$key"
      return 0
    fi
  done
  return 1
}

check_password() {  # PHASE
  local phase="$1" file value
  for file in "$PREFS/RustDesk.toml" "$ROOT_PREFS/RustDesk.toml"; do
    if ! as_root test -f "$file"; then
      fail "$phase: no password file $file"
      continue
    fi
    value=$(password_in_file "$file")
    case "$value" in
      "") fail "$phase: $file has no password line" ;;
      "''"|'""') fail "$phase: $file holds password = $value (no password set)" ;;
      *"$PASSWORD"*) fail "$phase: $file holds the password in the clear" ;;
      *) ok "$phase: $file holds a password (${#value} characters, not the password itself)" ;;
    esac
  done
}

id_answer() {  # WHO: the ID printed by --get-id, as root or as the user; fails on no ID
  if [ "$1" = root ]; then as_root_client /var/root --get-id; else as_user_client --get-id; fi || return 1
  ID_PRINTED=$(printed)
  case "$ID_PRINTED" in ""|0|*[!0-9]*) return 1 ;; esac
}

check_id() {  # PHASE
  local phase="$1" root_id
  if poll 30 id_answer root; then
    root_id="$ID_PRINTED"
    ok "$phase: --get-id as root gives $root_id"
    [ "$root_id" = "$REPORTED_ID" ] || fail "$phase: the script reported the ID '$REPORTED_ID', the client gives $root_id"
  else
    fail "$phase: --get-id as root gives no ID"; show
    return
  fi
  if poll 30 id_answer user; then
    if [ "$ID_PRINTED" = "$root_id" ]; then ok "$phase: --get-id as $USER_NAME gives the same ID"
    else fail "$phase: --get-id as $USER_NAME gives $ID_PRINTED, as root $root_id"; fi
  else
    fail "$phase: --get-id as $USER_NAME gives no ID"; show
  fi
}

# Files launchd or root run code from: owned by root:wheel (uid 0, gid 0),
# nothing writable by group or others. Symbolic links aside (the bundle's
# frameworks hold some): neither their owner nor their mode lets anyone
# change them, only the folder that holds them does.
check_root_owned() {  # PHASE PATH
  local phase="$1" path="$2" wrong
  if ! as_root test -e "$path"; then
    fail "$phase: $path is missing"
    return
  fi
  wrong=$(as_root find "$path" ! -type l \( ! -uid 0 -o ! -gid 0 -o -perm -020 -o -perm -002 \) -print 2>&1 | head -n 5)
  if [ -z "$wrong" ]; then ok "$phase: $path is root:wheel and not writable by group or others"
  else fail "$phase: not root:wheel or writable by group or others under $path: $(printf '%s' "$wrong" | tr '\n' ' ')"; fi
}

check_user_folders() {  # PHASE: nothing root-owned where the user's client must write
  local phase="$1" folder wrong
  for folder in "$PREFS" "$USER_LOGS"; do
    as_root test -e "$folder" || continue
    wrong=$(as_root find "$folder" -uid 0 -print 2>&1 | head -n 5)
    if [ -z "$wrong" ]; then ok "$phase: nothing in $folder belongs to root"
    else fail "$phase: root-owned in $folder: $(printf '%s' "$wrong" | tr '\n' ' ')"; fi
  done
  as_root test -d "$PREFS" || fail "$phase: no folder $PREFS"
}

# launchctl print TARGET into $LOGS/launchctl-NAME-PHASE.txt.
job_print() {  # TARGET FILE
  bounded 30 "$scratch/print" as_root launchctl print "$1"
  local status=$?
  cat "$scratch/print" "$scratch/print.err" >"$2"
  return "$status"
}

# The pid launchd gives for the agent, empty when it has none.
agent_pid() {
  bounded 30 "$scratch/agent" as_root launchctl print "gui/$USER_UID/$AGENT_LABEL" || return 0
  sed -n 's/^[[:space:]]*pid = \([0-9][0-9]*\)[[:space:]]*$/\1/p' "$scratch/agent" | head -n 1
}

user_clients() { pgrep -u "$USER_UID" -x RustDesk 2>/dev/null; }

check_jobs() {  # PHASE
  local phase="$1" target file
  for target in "system/$DAEMON_LABEL" "gui/$USER_UID/$AGENT_LABEL"; do
    file="$LOGS/launchctl-${target%%/*}-$phase.txt"
    if job_print "$target" "$file"; then
      ok "$phase: launchd has $target ($(sed -n 's/^[[:space:]]*\(state = .*\)$/\1/p' "$file" | head -n 1))"
    else
      fail "$phase: launchd does not have $target: $(head -n 2 "$file" | tr '\n' ' ')"
    fi
  done
}

check_running() {  # PHASE
  local clients
  clients=$(user_clients | tr '\n' ' ')
  if [ -n "$clients" ]; then ok "$1: $USER_NAME's client runs (pid ${clients% })"
  else fail "$1: no RustDesk process of $USER_NAME (uid $USER_UID)"; fi
}

check_release() {  # PHASE
  local found
  [ -n "$RELEASE" ] || return 0
  found=$(bundle_release "$APP")
  if [ "$found" = "$RELEASE" ]; then ok "$1: $APP is release $RELEASE"
  else fail "$1: $APP is release '$found', not $RELEASE"; fi
}

# Neither label left disabled: launchd would refuse to start a disabled job
# at the next boot or login.
check_enabled() {  # PHASE
  local phase="$1" pair domain label file
  [ -n "$AFTER" ] || return 0
  for pair in "system $DAEMON_LABEL" "gui/$USER_UID $AGENT_LABEL"; do
    domain=${pair%% *} label=${pair#* }
    file="$LOGS/print-disabled-${domain%%/*}-$phase.txt"
    label_disabled "$domain" "$label" "$file"
    case $? in
      0) fail "$phase: launchd still lists $label as disabled in $domain" ;;
      1) ok "$phase: $label is not disabled in $domain" ;;
      *) fail "$phase: launchctl print-disabled $domain failed: $(cat "$file" "$file.err" | tr '\n' ' ')" ;;
    esac
  done
}

# What a run over an earlier step must keep and change; once, after the run.
check_after() {
  local previous_id="" who file now before
  [ -n "$AFTER" ] || return 0
  say "== over $AFTER"
  if [ -f "$AFTER/settings" ]; then previous_id=$(cat "$AFTER/rdid" 2>/dev/null)
  else previous_id=$(cat "$AFTER/old-id" 2>/dev/null); fi
  if [ -z "$previous_id" ]; then
    say "note: $AFTER recorded no ID, so none is compared"
  elif [ "$REPORTED_ID" = "$previous_id" ]; then
    ok "the ID $previous_id is kept"
  else
    fail "the machine had the ID $previous_id, the run reported '$REPORTED_ID'"
  fi
  for who in user root; do
    if [ "$who" = user ]; then file="$PREFS/RustDesk.toml"; else file="$ROOT_PREFS/RustDesk.toml"; fi
    now=$(password_in_file "$file")
    before=$(sed -n "s/^$who=//p" "$STATE/password-before" 2>/dev/null)
    if [ -n "$now" ] && [ "$now" != "$before" ]; then
      ok "$file holds another sealed password than before the run"
    else
      fail "$file holds the same sealed password as before the run (${before:-none}): the new one is not in force"
    fi
  done
  if [ -f "$AFTER/old-pids" ]; then
    local pid args left=0
    while IFS= read -r pid; do
      [ -n "$pid" ] || continue
      args=$(ps -p "$pid" -o args= 2>/dev/null)
      if printf '%s\n' "$args" | grep -qi '/Applications/RustDesk\.app/Contents/MacOS/'; then
        fail "a process of the older release still runs: $pid $args"
        left=1
      fi
    done <"$AFTER/old-pids"
    [ "$left" = 0 ] && ok "no process of the older release $(cat "$AFTER/older-release") is left"
  fi
}

check_all() {  # PHASE
  say "== $1"
  check_release "$1"
  check_enabled "$1"
  check_running "$1"
  check_jobs "$1"
  check_options "$1"
  check_password "$1"
  check_id "$1"
  check_user_folders "$1"
  check_root_owned "$1" "$APP"
  check_root_owned "$1" "$DAEMON_PLIST"
  check_root_owned "$1" "$AGENT_PLIST"
}

# The agent's process after a restart: a new pid, a RustDesk of the user.
agent_restarted() {  # OLD_PID
  local pid
  pid=$(agent_pid)
  [ -n "$pid" ] && [ "$pid" != "$1" ] && user_clients | grep -qx "$pid" && RESTARTED_PID="$pid"
}

check_all installed
check_after

say "== restarting the agent"
old_pid=$(agent_pid)
say "agent pid before: ${old_pid:-none}"
if bounded 30 "$scratch/out" as_root launchctl kickstart -k "gui/$USER_UID/$AGENT_LABEL"; then
  ok "launchctl kickstart -k gui/$USER_UID/$AGENT_LABEL"
else
  fail "launchctl kickstart -k gui/$USER_UID/$AGENT_LABEL failed"; show
fi
start=$SECONDS
if poll 60 agent_restarted "$old_pid"; then
  ok "the agent runs again as $USER_NAME (pid $RESTARTED_PID) after $((SECONDS - start)) s"
else
  fail "no new agent process of $USER_NAME within 60 s (agent pid now: $(agent_pid))"
fi
start=$SECONDS
if poll 60 client_answers; then
  ok "the restarted client answers after $((SECONDS - start)) s ($ANSWERED read back through it)"
else
  fail "the restarted client reads back no option within 60 s"
fi
check_all restarted

say "--- progress file"; cat "$STATE/progress" 2>/dev/null
say "--- installer log"; cat "$STATE/install.log" 2>/dev/null
if [ "$failures" -ne 0 ]; then
  say "$failures check(s) failed"
  exit 1
fi
say "every check passed"
