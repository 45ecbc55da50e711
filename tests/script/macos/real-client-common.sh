# shellcheck shell=bash
# shellcheck disable=SC2034  # the variables are for the scripts that source this
# shellcheck disable=SC2016  # the install script's variable names, matched as text
# Shared by the real-client driver, its check and its log collection (bash 3.2,
# BSD and GNU tools alike): where the client lives, root, the console user,
# and commands and waits that always end.

APP=/Applications/RustDesk.app
RD="$APP/Contents/MacOS/RustDesk"
AGENT_LABEL=com.carriez.RustDesk_server
DAEMON_LABEL=com.carriez.RustDesk_service
AGENT_PLIST="/Library/LaunchAgents/$AGENT_LABEL.plist"
DAEMON_PLIST="/Library/LaunchDaemons/$DAEMON_LABEL.plist"
ROOT_PREFS=/var/root/Library/Preferences/com.carriez.RustDesk

# Inside the simulated Mac (Linux) the simulated tools stand in for the real
# ones and the command already runs as root.
SIMULATED=0
[ -d /.simmac/control ] && SIMULATED=1

say() { printf '%s\n' "$*"; }
die() { say "${0##*/}: $*" >&2; exit 2; }

# The server options the installation sets, read from the script itself
# (its SERVER_OPTIONS list, one "KEY=VALUE" word a line): OPTION_KEYS, the
# keys in order, and OPTION_FORMS, each value as the script writes it
# ($RD_SERVER, $API_BASE, $RD_KEY or a plain word), which expected_option
# fills in once the settings are read. A line of another shape stops the
# driver: it would be an option the checks cannot follow.
INSTALL_TEMPLATE="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../../script" && pwd)/install.sh"
read_server_options() {  # TEMPLATE
  local line in_list=0 closed=0 word key form
  OPTION_KEYS="" OPTION_FORMS=()
  [ -f "$1" ] || die "no $1 to read the server options from"
  while IFS= read -r line; do
    if [ "$in_list" -eq 0 ]; then
      [ "$line" = "SERVER_OPTIONS=(" ] && in_list=1
      continue
    fi
    if [ "$line" = ")" ]; then closed=1; break; fi
    case "$line" in
      '  "'*=*'"') ;;
      *) die "$1: a server option line is not a quoted KEY=VALUE word: $line" ;;
    esac
    word=${line#  \"} && word=${word%\"}
    key=${word%%=*} form=${word#*=}
    case "$key" in '' | *[!a-z0-9-]*) die "$1: not an option's key: $line" ;; esac
    case "$form" in
      '$RD_SERVER' | '$API_BASE' | '$RD_KEY') ;;
      *[!A-Za-z0-9._:/-]*) die "$1: a value the drivers cannot fill in: $line" ;;
    esac
    OPTION_KEYS="$OPTION_KEYS${OPTION_KEYS:+ }$key"
    OPTION_FORMS[${#OPTION_FORMS[@]}]=$form
  done <"$1"
  if [ "$closed" -eq 0 ] || [ -z "$OPTION_KEYS" ]; then die "$1 holds no SERVER_OPTIONS list"; fi
}
read_server_options "$INSTALL_TEMPLATE"

as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"; else sudo -n "$@"; fi
}

# prepare_elevated RENDER PRIVATE_DIR IMAGE PASSWORD [NAME=VALUE...]: what the
# installer prepares for one run. The image and the script rendered by the
# installer's own code go into PRIVATE_DIR (the installer's private folder);
# sets ROOT_DIR (root's folder of the run, under /private/var/run, made by
# the command) and ELEVATED_COMMAND, the shell command the administrator
# prompt runs as root: it copies the script into ROOT_DIR, checks its digest
# and runs root's copy, which checks its copy of the image in turn.
prepare_elevated() {
  local render="$1" private="$2" image="$3" password="$4" digest
  shift 4
  ROOT_DIR="/private/var/run/quorvane.$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
  { cp "$image" "$private/client.dmg" && chmod 0600 "$private/client.dmg"; } || die "cannot copy the image"
  digest=$(shasum -a 256 <"$image" | cut -d' ' -f1)
  "$render" "$private/install.sh" "$ROOT_DIR" "$private/client.dmg" "$digest" "$password" "installer_pid=$$" "$@" ||
    die "cannot render the script"
  ELEVATED_COMMAND=$("$render" --command "$ROOT_DIR" "$private/install.sh") || die "cannot make the command"
}

# Copies what root left in ROOT_DIR (readable by all: the progress, the ID,
# root's log) into DIR, then removes ROOT_DIR.
collect_root_folder() {  # DIR
  local name
  for name in progress rdid install.log; do
    if [ -f "$ROOT_DIR/$name" ]; then cp "$ROOT_DIR/$name" "$1/$name"; else : >"$1/$name"; fi
  done
  as_root rm -rf "$ROOT_DIR"
}

# Real seconds, also inside the simulated Mac, whose /bin/sleep is the scaled
# one: the real sleep is kept there in /.simmac/real.
if [ -x /.simmac/real/sleep ]; then
  pause() { /.simmac/real/sleep "$1"; }
else
  pause() { /bin/sleep "$1"; }
fi

descendants() {  # PID: the processes it started, and theirs, one a line
  local child
  for child in $(pgrep -P "$1" 2>/dev/null); do
    printf '%s\n' "$child"
    descendants "$child"
  done
}

# bounded SECONDS OUT COMMAND...: runs COMMAND with its standard output in OUT
# and its error output in OUT.err; its status, or 124 when it was still
# running after SECONDS and had to be stopped, with every process it started.
bounded() {
  local limit="$1" out="$2" pid start=$SECONDS tree
  shift 2
  "$@" >"$out" 2>"$out.err" </dev/null &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    if [ $((SECONDS - start)) -ge "$limit" ]; then
      say "stopping after ${limit} s: $*" >>"$out.err"
      tree="$pid $(descendants "$pid" | tr '\n' ' ')"
      # shellcheck disable=SC2086  # one pid a word
      as_root kill -TERM $tree 2>/dev/null
      pause 2
      # shellcheck disable=SC2086
      as_root kill -KILL $tree 2>/dev/null
      wait "$pid" 2>/dev/null
      return 124
    fi
    pause 0.2
  done
  wait "$pid"
}

# poll SECONDS COMMAND...: runs COMMAND about every half second until it
# succeeds; fails once SECONDS have passed without success.
poll() {
  local limit="$1" start=$SECONDS
  shift
  while :; do
    "$@" && return 0
    [ $((SECONDS - start)) -ge "$limit" ] && return 1
    pause 0.5
  done
}

# console_user: sets USER_NAME, USER_UID and USER_HOME from the system, as the
# installer finds them. dscl prints a home with a blank in it on a line of its
# own, after "NFSHomeDirectory:".
console_user() {
  local record
  USER_NAME=$(stat -f%Su /dev/console 2>/dev/null)
  case "$USER_NAME" in ""|root) die "no user other than root at the console" ;; esac
  USER_UID=$(id -u "$USER_NAME") || die "no uid for $USER_NAME"
  record=$(dscl . -read "/Users/$USER_NAME" NFSHomeDirectory 2>/dev/null)
  USER_HOME=${record#NFSHomeDirectory:}
  USER_HOME=${USER_HOME#"${USER_HOME%%[![:space:]]*}"}
  case "$USER_HOME" in /*) ;; *) die "no home folder for $USER_NAME (dscl: $record)" ;; esac
  PREFS="$USER_HOME/Library/Preferences/com.carriez.RustDesk"
  USER_LOGS="$USER_HOME/Library/Logs/RustDesk"
}

# read_settings STATE_DIR: the values the run gave the script (server, key,
# api), one NAME=VALUE a line, as run-real-client.sh wrote them.
read_settings() {
  local line
  SERVER="" KEY="" API=""
  while IFS= read -r line; do
    case "${line%%=*}" in
      server) SERVER=${line#*=} ;;
      key) KEY=${line#*=} ;;
      api) API=${line#*=} ;;
    esac
  done <"$1/settings"
  if [ -z "$SERVER" ] || [ -z "$KEY" ] || [ -z "$API" ]; then die "$1/settings lacks server, key or api"; fi
}

# The release a bundle declares (its CFBundleShortVersionString), empty when
# it declares none.
bundle_release() {  # APP
  as_root /usr/libexec/PlistBuddy -c 'Print :CFBundleShortVersionString' "$1/Contents/Info.plist" 2>/dev/null | tr -d '\r'
}

# release_before A B: release A (MAJOR.MINOR.PATCH, digits) comes before B.
release_before() {
  local a="$1." b="$2." x y
  while [ -n "$a" ] || [ -n "$b" ]; do
    x=${a%%.*} y=${b%%.*}
    a=${a#*.} b=${b#*.}
    [ "${x:-0}" -lt "${y:-0}" ] && return 0
    [ "${x:-0}" -gt "${y:-0}" ] && return 1
  done
  return 1
}

# label_disabled DOMAIN LABEL OUT: launchd's list of disabled jobs of DOMAIN
# (launchctl print-disabled) into OUT; status 0 when it marks LABEL disabled
# ("=> disabled", or "=> true" on older systems), 1 when it does not, 2 when
# the list cannot be read.
label_disabled() {
  bounded 30 "$3" as_root launchctl print-disabled "$1" || return 2
  awk -v label="\"$2\"" '$1 == label && $2 == "=>" { value = $3 }
    END { exit (value == "disabled" || value == "true") ? 0 : 1 }' "$3"
}

# The top-level password value of a client password file, quotes and all.
password_in_file() {  # FILE
  as_root cat "$1" 2>/dev/null | awk '
    /^[ \t]*\[/ { exit }
    /^[ \t]*password[ \t]*=/ { value = $0; sub(/^[^=]*=[ \t]*/, "", value); sub(/[ \t\r]+$/, "", value); print value; exit }'
}

# The pids of every process run from the client's bundle, of any release
# (up to 1.2.3 the service's jobs name the program "rustdesk"), one a line.
client_pids() {
  # shellcheck disable=SC2009  # whole command lines, matched without regard to case
  ps -axo pid=,args= 2>/dev/null | grep -i '/Applications/RustDesk\.app/Contents/MacOS/' | awk '{ print $1 }'
}

# read_run STATE_DIR: what run-real-client.sh was told about the machine
# (AFTER: the folder of the step before it on this machine, if any; RELEASE:
# the release the installation must leave, if given).
read_run() {
  local line
  AFTER="" RELEASE=""
  [ -f "$1/run" ] || return 0
  while IFS= read -r line; do
    case "${line%%=*}" in
      after) AFTER=${line#*=} ;;
      release) RELEASE=${line#*=} ;;
    esac
  done <"$1/run"
}

expected_option() {  # KEY: the value the installation gives it
  local key i=0
  for key in $OPTION_KEYS; do
    if [ "$key" = "$1" ]; then
      case "${OPTION_FORMS[$i]}" in
        '$RD_SERVER') printf '%s' "$SERVER" ;;
        '$API_BASE') printf '%s' "$API" ;;
        '$RD_KEY') printf '%s' "$KEY" ;;
        *) printf '%s' "${OPTION_FORMS[$i]}" ;;
      esac
      return 0
    fi
    i=$((i + 1))
  done
  return 1
}
