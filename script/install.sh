#!/bin/bash -p
# Quorvane installer — elevated step (runs as root via osascript).
# Não usa 'set -e' — cada falha é reportada individualmente.

ROOT_DIR=''
IMAGE_SOURCE=''
IMAGE_SHA256=''
IMAGE_SIZE=''
INSTALLER_PID=''
RD_SERVER=''
RD_KEY=''
API_BASE=''
MACHINE_PASS=''
RD_BIN=''
CLIENT_TEAM_ID=''

# Root takes nothing from the environment it was started with: a Terminal's
# PATH may begin with another account's folder, and TMPDIR, IFS, ENV,
# BASH_ENV, CDPATH, GLOBIGNORE and the loader's variables would steer what
# the script and its children run, read and write. (bash -p, above, already
# imports no functions, reads no ENV or BASH_ENV and ignores SHELLOPTS.)
# The client's commands name their own HOME.
IFS=$' \t\n'
PATH=/usr/bin:/bin:/usr/sbin:/sbin
HOME=/var/root
unset TMPDIR ENV BASH_ENV CDPATH GLOBIGNORE
for name in $(compgen -e); do
  case "$name" in LD_* | DYLD_*) unset "$name" ;; esac
done
export PATH HOME
# What root creates (its files, the bundle's copy, the service's property
# lists) is readable by everyone, whatever mask the prompt passed on: a
# bundle copied under a mask of 077 would be closed to the user's client.
umask 022

# Everything root writes lives in ROOT_DIR, the folder the administrator
# statement has just made for this installation where only root may write
# (under /private/var/run), named by a random token of the installer's: no
# other account, and no other program of the user's, can name, plant or
# change anything in it. The installer reads the progress, the ID and this
# log from it, after checking that they are root's.
LOG_FILE="$ROOT_DIR/install.log"
PROGRESS_FILE="$ROOT_DIR/progress"
RDID_FILE="$ROOT_DIR/rdid"
DMG_PATH="$ROOT_DIR/client.dmg"
MOUNT_POINT="$ROOT_DIR/mount"

# This script's copy holds the machine password. bash reads on from the file
# it has open, so the name can go at once: nothing holds the password in
# clear once the run has ended, however it ends.
rm -f -- "$ROOT_DIR/install.sh"

# The folder must be root's own, not a link, closed to writes by group and
# others; the statement made it so, and a script started otherwise stops.
root_folder_is_roots() {
  [ -d "$ROOT_DIR" ] && [ ! -L "$ROOT_DIR" ] &&
    [ -n "$(find "$ROOT_DIR" -prune -user 0 ! -perm -020 ! -perm -002 2>/dev/null)" ]
}
if [ -z "$ROOT_DIR" ] || ! root_folder_is_roots; then
  echo "quorvane: a pasta da instalação não é só do administrador: ${ROOT_DIR:-(nenhuma)}" >&2
  exit 1
fi

# Root's folder stays while the installer that reads it runs, and goes once
# it has ended (or at once when no installer is named): nothing of the
# installation is left behind. The check runs as root, detached from the
# administrator prompt, which returns once the script has ended.
# shellcheck disable=SC2317  # run by the EXIT trap
remove_folder_after_installer() {
  local pid="$INSTALLER_PID"
  case "$pid" in '' | *[!0-9]*) pid=0 ;; esac
  # shellcheck disable=SC2016  # expanded by the remover's own shell
  /bin/sh -c 'trap "" HUP
    if [ "$1" -gt 0 ]; then while kill -0 "$1" 2>/dev/null; do sleep 5; done; fi
    rm -rf -- "$2"' quorvane-remover "$pid" "$ROOT_DIR" </dev/null >/dev/null 2>&1 &
}
# The progress, the ID and the log are made new here, readable by the
# installer (they hold no secret), writable by root alone; noclobber refuses
# a name that already exists.
if ! (set -C && : >"$PROGRESS_FILE" && : >"$RDID_FILE" && : >"$LOG_FILE"); then
  echo "quorvane: os arquivos da instalação já existiam em $ROOT_DIR" >&2
  exit 1
fi
# Only a folder whose files this run made is removed at the end.
trap remove_folder_after_installer EXIT
exec >>"$LOG_FILE" 2>&1

echo ""
echo "===== $(date) installer script start (pid $$) ====="

ORIGINAL_USER=$(stat -f%Su /dev/console 2>/dev/null)
if [ -z "$ORIGINAL_USER" ] || [ "$ORIGINAL_USER" = "root" ]; then
  ORIGINAL_USER=$(logname 2>/dev/null)
fi
if [ -z "$ORIGINAL_USER" ] || [ "$ORIGINAL_USER" = "root" ]; then
  echo "[bash] ERRO: não achei usuário não-root para rodar RustDesk"
  printf '%s|%s|%s\n' 1 error "Não foi possível identificar o usuário logado" >>"$PROGRESS_FILE"
  exit 1
fi

# The home folder as the directory service gives it. dscl prints a value
# holding a blank on a line of its own, after the attribute's name.
USER_HOME=$(dscl . -read "/Users/$ORIGINAL_USER" NFSHomeDirectory 2>/dev/null | awk '
  NR == 1 { sub(/^NFSHomeDirectory:[ \t]*/, ""); if ($0 != "") { print; exit } next }
  { sub(/^[ \t]+/, ""); print; exit }')
if [ -z "$USER_HOME" ]; then
  USER_HOME="/Users/$ORIGINAL_USER"
fi
USER_UID=$(id -u "$ORIGINAL_USER" 2>/dev/null)

echo "[bash] running as $(whoami) (uid $(id -u))"
echo "[bash] target user: $ORIGINAL_USER (uid $USER_UID, home $USER_HOME)"

# The client's service: a daemon run as root and an agent in every login
# session, as the client's own service installation leaves them.
APP_BUNDLE="${RD_BIN%/Contents/MacOS/*}"
DAEMON_LABEL=com.carriez.RustDesk_service
AGENT_LABEL=com.carriez.RustDesk_server
DAEMON_PLIST="/Library/LaunchDaemons/$DAEMON_LABEL.plist"
AGENT_PLIST="/Library/LaunchAgents/$AGENT_LABEL.plist"
ROOT_CONFIG=/var/root/Library/Preferences/com.carriez.RustDesk
# Every macOS has it, and it reads the bundles' Info.plist files.
PLISTBUDDY=/usr/libexec/PlistBuddy

# Runs a command as the console user, with that user's HOME (sudo -H),
# inside the user's login session when the user's ID is known: "open -a"
# and the client's local connection need it.
as_user() {
  if [ -n "$USER_UID" ]; then
    launchctl asuser "$USER_UID" sudo -H -u "$ORIGINAL_USER" -- "$@"
  else
    sudo -H -u "$ORIGINAL_USER" -- "$@"
  fi
}

# Runs the installed client as root, which its settings commands require,
# inside the console user's login session, where it reaches the user's
# running client. HOME is root's own: with the user's HOME the client would
# leave root-owned files in the user's Library that the user's client could
# then not rewrite.
as_root_client() {
  if [ -n "$USER_UID" ]; then
    launchctl asuser "$USER_UID" env HOME=/var/root "$RD_BIN" "$@"
  else
    env HOME=/var/root "$RD_BIN" "$@"
  fi
}

# Runs the installed client as root, as as_root_client does, for a command
# that only reads: with an empty home of its own, made for this command
# alone. The client answers from the caller's own files when no running
# client answers, and root's usual files would answer for a client that is
# not there.
# shellcheck disable=SC2317  # run through the waits
as_root_reader() {
  local home status
  home=$(mktemp -d "$ROOT_DIR/home.XXXXXX") || return 1
  if [ -n "$USER_UID" ]; then
    launchctl asuser "$USER_UID" env HOME="$home" "$RD_BIN" "$@"
  else
    env HOME="$home" "$RD_BIN" "$@"
  fi
  status=$?
  rm -rf "$home"
  return "$status"
}

# A string of a bundle's Info.plist; nothing when it cannot be read.
# PlistBuddy prints its complaints on standard output, so its output counts
# only with a status of 0.
bundle_info() {  # BUNDLE KEY
  local value
  value=$("$PLISTBUDDY" -c "Print :$2" "$1/Contents/Info.plist" 2>/dev/null) || return 1
  printf '%s' "$value"
}

# A release or macOS version ("1.4.9", "10.14", "10.13.6") as one number
# that compares as the versions do; only the leading digits of each part
# count ("3-2" is 3).
is_version() {
  case "$1" in
    [0-9]*.[0-9]*) return 0 ;;
  esac
  return 1
}
version_number() {  # VERSION
  local major minor patch
  IFS=. read -r major minor patch <<<"$1"
  major="${major%%[!0-9]*}" minor="${minor%%[!0-9]*}" patch="${patch%%[!0-9]*}"
  printf '%d' "$((10#${major:-0} * 1000000 + 10#${minor:-0} * 1000 + 10#${patch:-0}))"
}
version_older() {  # A B: true when A is older than B
  [ "$(version_number "$1")" -lt "$(version_number "$2")" ]
}

# The console user's client process (the app or the service's agent).
user_client_pid() {
  pgrep -u "${USER_UID:-$ORIGINAL_USER}" -x RustDesk 2>/dev/null | head -n 1
}
user_client_running() { [ -n "$(user_client_pid)" ]; }
# shellcheck disable=SC2317  # run through wait_for
user_client_stopped() { ! user_client_running; }

# Polls a check until it succeeds or SECONDS have passed in pauses; the
# check runs once more at the end. The pauses grow from half a second to a
# longest one (in half seconds), so a check that fails for the whole wait
# runs a few times, not once every half second: each run may start several
# programs.
poll_until() {  # LONGEST SECONDS CHECK...
  local longest="$1" left=$(($2 * 2)) pause=1
  shift 2
  while ! "$@"; do
    if [ "$left" -le 0 ]; then
      return 1
    fi
    if [ "$pause" -gt "$left" ]; then
      pause=$left
    fi
    sleep "$((pause / 2)).$((pause % 2 * 5))"
    left=$((left - pause))
    pause=$((pause * 2))
    if [ "$pause" -gt "$longest" ]; then
      pause=$longest
    fi
  done
  return 0
}
# Pauses of at most 2 s, for waits of a few seconds.
wait_for() { poll_until 4 "$@"; }  # SECONDS CHECK...
# Pauses of at most 4 s, for the long wait of the client's ID.
wait_slowly_for() { poll_until 8 "$@"; }  # SECONDS CHECK...

# One progress line for the installer (a single write, ended by its newline,
# only into a plain file) and one step line for the log.
report_step() {
  printf '%s|%s|%s\n' "$1" "$2" "$3" >>"$PROGRESS_FILE"
  printf '[%s] step %s [%s]: %s\n' "$(date +%H:%M:%S)" "$1" "$2" "$3"
}

find_options_toml() {
  local candidate
  for candidate in "$USER_HOME/Library/Preferences/com.carriez.RustDesk/RustDesk2.toml" \
                   "$USER_HOME/Library/Application Support/RustDesk/config/RustDesk2.toml"; do
    if [ -f "$candidate" ]; then
      printf '%s\n' "$candidate"
      return 0
    fi
  done
  return 1
}

find_password_toml() {
  local candidate
  for candidate in "$USER_HOME/Library/Preferences/com.carriez.RustDesk/RustDesk.toml" \
                   "$USER_HOME/Library/Application Support/RustDesk/config/RustDesk.toml"; do
    if [ -f "$candidate" ]; then
      printf '%s\n' "$candidate"
      return 0
    fi
  done
  return 1
}

# The client stores "custom-rendezvous-server" under its own name; a line
# holding "rendezvous-server" alone matches too, since the search key is part
# of the full one.
# shellcheck disable=SC2317  # run through wait_for
verify_option() {
  local search="$1" expected="$2" toml
  if [ "$search" = "custom-rendezvous-server" ]; then
    search="rendezvous-server"
  fi
  toml=$(find_options_toml) || return 1
  grep -F -e "$search" -- "$toml" 2>/dev/null | grep -q -F -e "$expected" 2>/dev/null
}

# The option as the user's running client gives it back to root: one line
# of the answer is the value, exactly. The options-file line is the second
# witness.
# shellcheck disable=SC2317  # run through wait_for
option_reads_back() {  # KEY VALUE
  as_root_reader --option "$1" 2>/dev/null | grep -q -x -F -e "$2" && verify_option "$1" "$2"
}

# A password line: the key "password", an "=", and a value that is neither
# empty nor an empty quoted text ("" or ''): the client writes
# "password = ''" while no permanent password is set.
# shellcheck disable=SC2317  # run through wait_for
verify_password() {
  local toml
  toml=$(find_password_toml) || return 1
  awk '
    /^[ \t]*password[ \t]*=/ {
      value = $0
      sub(/^[^=]*=[ \t]*/, "", value)
      sub(/[ \t\r]+$/, "", value)
      if (value != "" && value != "\"\"" && value != "\047\047") found = 1
    }
    END { exit (found ? 0 : 1) }
  ' "$toml" 2>/dev/null
}

# The value of the password file's password line, as it stands ('' while
# no password is set; nothing without a file or a line).
stored_password() {
  local toml
  toml=$(find_password_toml) || return 0
  awk '/^[ \t]*password[ \t]*=/ { sub(/^[^=]*=[ \t]*/, ""); sub(/[ \t\r]+$/, ""); print; exit }' "$toml" 2>/dev/null
}
# A password counts once the stored value is set and differs from the one
# before this installation's command: the releases before 1.4.7 answer
# "Done!" when the password is sent, not stored, and an earlier run's
# password would otherwise pass for this one.
# shellcheck disable=SC2317  # run through wait_for
password_changed() {
  local value
  value=$(stored_password)
  verify_password && [ "$value" != "''" ] && [ "$value" != "$PASSWORD_BEFORE" ]
}

job_loaded() {  # DOMAIN/LABEL
  launchctl print "$1" >/dev/null 2>&1
}
# shellcheck disable=SC2317  # run through wait_for
job_gone() { ! job_loaded "$1"; }

# Stops a loaded job and waits until launchd has let it go: a bootout
# returns before the job is gone, and a bootstrap meanwhile is refused.
unload_job() {  # DOMAIN/LABEL
  job_loaded "$1" || return 0
  launchctl bootout "$1"
  if ! wait_for 10 job_gone "$1"; then
    echo "[svc] $1 ainda carregado 10 s após o bootout"
  fi
}
stop_service_jobs() {
  if [ -n "$USER_UID" ]; then
    unload_job "gui/$USER_UID/$AGENT_LABEL"
  fi
  unload_job "system/$DAEMON_LABEL"
}

# A label marked disabled in launchd (the client's own removal and updater
# run "launchctl unload -w", and macOS 13 does the same for an item switched
# off under Login Items) cannot be loaded until it is enabled again.
enable_job() {  # DOMAIN/LABEL
  if launchctl print-disabled "${1%/*}" 2>/dev/null |
     grep -q -F -e "\"${1##*/}\" => disabled" -e "\"${1##*/}\" => true"; then
    echo "[svc] $1 estava desativado no launchd; reativado"
  fi
  launchctl enable "$1" || echo "[svc] launchctl enable $1 falhou"
}

# Loads a job; a refused bootstrap is tried once more, after the job is
# surely gone.
load_job() {  # DOMAIN PLIST DOMAIN/LABEL
  if launchctl bootstrap "$1" "$2"; then
    return 0
  fi
  echo "[svc] bootstrap de $3 recusado; nova tentativa"
  wait_for 5 job_gone "$3"
  sleep 1
  launchctl bootstrap "$1" "$2"
}

# One log line with a job's state and process, as launchd gives them.
log_job_state() {  # NAME DOMAIN/LABEL
  local state
  state=$(launchctl print "$2" 2>&1 |
    awk '/^[ \t]*(state|runs|pid|last exit code|last terminating signal) =/ { sub(/^[ \t]+/, ""); printf "%s; ", $0 }')
  echo "[svc] $1 $2: ${state:-não carregado}"
}

# Writes a property list root-owned and readable by all, as launchd wants
# it, through a new file beside it.
write_plist() {  # PATH (the text on standard input)
  local folder="${1%/*}" new
  mkdir -p "$folder"
  new="$1.new.$$"
  rm -f "$new"
  (umask 022 && cat >"$new") && chown root:wheel "$new" && chmod 0644 "$new" && mv -f "$new" "$1"
}

# A property list: the document around the keys given on standard input,
# after the job's label.
plist_document() {  # LABEL
  printf '%s\n' '<?xml version="1.0" encoding="UTF-8"?>' \
    '<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">' \
    '<plist version="1.0">' '<dict>' '	<key>Label</key>' "	<string>$1</string>"
  cat
  printf '%s\n' '</dict>' '</plist>'
}

daemon_plist_text() {
  plist_document "$DAEMON_LABEL" <<PLIST
	<key>ProgramArguments</key>
	<array>
		<string>/bin/sh</string>
		<string>-c</string>
		<string>$DAEMON_PROGRAM</string>
	</array>
	<key>AssociatedBundleIdentifiers</key>
	<array>
		<string>$BUNDLE_ID</string>
	</array>
	<key>RunAtLoad</key>
	<true/>
	<key>KeepAlive</key>
	<true/>
	<key>ThrottleInterval</key>
	<integer>1</integer>
	<key>WorkingDirectory</key>
	<string>$APP_BUNDLE/Contents/MacOS/</string>
	<key>StandardOutPath</key>
	<string>/var/log/rustdesk_service.out</string>
	<key>StandardErrorPath</key>
	<string>/var/log/rustdesk_service.err</string>
PLIST
}

agent_plist_text() {
  plist_document "$AGENT_LABEL" <<PLIST
	<key>LimitLoadToSessionType</key>
	<array>
		<string>LoginWindow</string>
		<string>Aqua</string>
	</array>
	<key>ProgramArguments</key>
	<array>
		<string>$RD_BIN</string>
		<string>--server</string>
	</array>
	<key>AssociatedBundleIdentifiers</key>
	<array>
		<string>$BUNDLE_ID</string>
	</array>
	<key>RunAtLoad</key>
	<true/>
	<key>KeepAlive</key>
	<dict>
		<key>SuccessfulExit</key>
		<false/>
		<key>AfterInitialDemand</key>
		<false/>
	</dict>
	<key>ThrottleInterval</key>
	<integer>1</integer>
	<key>ProcessType</key>
	<string>Interactive</string>
	<key>WorkingDirectory</key>
	<string>$APP_BUNDLE/Contents/MacOS/</string>
PLIST
}

# The user's client must be seen twice, 2 s apart, as the same process: a
# client that dies at start and is started again is not running.
user_client_stays_up() {
  local pid
  pid=$(user_client_pid)
  [ -n "$pid" ] || return 1
  sleep 2
  [ "$(user_client_pid)" = "$pid" ]
}

# Up to COUNT checks, about a second apart, for the user's client to stay
# up; CLIENT_UP_AFTER says at which check it did. Each check has an end, so
# the whole wait has one too.
client_comes_up() {  # COUNT
  CLIENT_UP_AFTER=1
  while [ "$CLIENT_UP_AFTER" -le "$1" ]; do
    if user_client_stays_up; then
      return 0
    fi
    sleep 1
    CLIENT_UP_AFTER=$((CLIENT_UP_AFTER + 1))
  done
  return 1
}

# Both jobs of the service run: each has a process, the agent's is the
# user's client, and neither is started again within 2 s (a daemon whose
# program fails is started again every second for ever). A job's process
# and how many times launchd started it ("runs"), as one word.
job_run() {  # DOMAIN/LABEL
  launchctl print "$1" 2>/dev/null | awk '
    /^[ \t]*runs = / { runs = $3 }
    /^[ \t]*pid = / { pid = $3 }
    END { if (pid != "") print pid "/" runs }'
}
# shellcheck disable=SC2317  # run through wait_for
jobs_have_processes() {
  DAEMON_RUN=$(job_run "system/$DAEMON_LABEL")
  AGENT_RUN=$(job_run "gui/$USER_UID/$AGENT_LABEL")
  [ -n "$DAEMON_RUN" ] && [ -n "$AGENT_RUN" ]
}
jobs_stay_up() {
  wait_for 5 jobs_have_processes || return 1
  pgrep -u "$USER_UID" -x RustDesk 2>/dev/null | grep -q -x -F -e "${AGENT_RUN%/*}" || return 1
  sleep 2
  [ "$(job_run "system/$DAEMON_LABEL")" = "$DAEMON_RUN" ] && [ "$(job_run "gui/$USER_UID/$AGENT_LABEL")" = "$AGENT_RUN" ]
}

# Every option the user's client gives back, after a restart.
# shellcheck disable=SC2317  # run through wait_for
options_still_read_back() {
  local key
  for key in $VERIFIED_KEYS; do
    option_reads_back "$key" "$(option_value "$key")" || return 1
  done
  return 0
}
# The server options, KEY=VALUE words in the order step 2 sets them: the one
# list of them (the Mac drivers in tests/script/macos read it from this file,
# one a line as it stands).
SERVER_OPTIONS=(
  "custom-rendezvous-server=$RD_SERVER"
  "relay-server=$RD_SERVER"
  "api-server=$API_BASE"
  "key=$RD_KEY"
  "approve-mode=password"
)
# shellcheck disable=SC2317  # run through wait_for
option_value() {  # KEY: the value the installer gives it
  local option
  for option in "${SERVER_OPTIONS[@]}"; do
    if [ "${option%%=*}" = "$1" ]; then
      printf '%s' "${option#*=}"
      return 0
    fi
  done
  return 1
}

# Root's configuration is the service's master copy, which a starting user
# client adopts when it is not empty: it gets the user's files, options and
# password, so both survive a restart. Only plain files are read from the
# user's folder; root's folder is root's alone.
copy_config_for_service() {
  local source_dir file ok=0
  source_dir=$(find_password_toml) || return 1
  source_dir="${source_dir%/*}"
  mkdir -p "$ROOT_CONFIG" && chmod 0700 "$ROOT_CONFIG" || return 1
  for file in RustDesk.toml RustDesk2.toml; do
    if [ -f "$source_dir/$file" ] && [ ! -L "$source_dir/$file" ]; then
      rm -f "$ROOT_CONFIG/$file.new"
      if (umask 077 && cat -- "$source_dir/$file" >"$ROOT_CONFIG/$file.new") &&
         mv -f "$ROOT_CONFIG/$file.new" "$ROOT_CONFIG/$file"; then
        ok=$((ok + 1))
      fi
    fi
  done
  [ "$ok" -eq 2 ]
}

# The daemon reads root's configuration when it starts: restart it and wait
# for the new process before the user's client asks it for that copy.
job_pid() {  # DOMAIN/LABEL
  launchctl print "$1" 2>/dev/null | awk '/^[ \t]*pid = / { print $3; exit }'
}
# shellcheck disable=SC2317  # run through wait_for
daemon_restarted() {
  NEW_DAEMON_PID=$(job_pid "system/$DAEMON_LABEL")
  [ -n "$NEW_DAEMON_PID" ] && [ "$NEW_DAEMON_PID" != "$OLD_DAEMON_PID" ]
}
restart_daemon() {
  OLD_DAEMON_PID=$(job_pid "system/$DAEMON_LABEL")
  launchctl kickstart -k "system/$DAEMON_LABEL"
  if wait_for 10 daemon_restarted; then
    echo "[svc] $DAEMON_LABEL reiniciado (pid $NEW_DAEMON_PID)"
  else
    echo "[svc] $DAEMON_LABEL não voltou após o reinício"
  fi
}

# Stops the user's client and waits for it to come back: through the
# service's agent when it is loaded, else by opening the app again.
restart_user_client() {
  if [ -n "$USER_UID" ] && job_loaded "gui/$USER_UID/$AGENT_LABEL"; then
    launchctl kickstart -k "gui/$USER_UID/$AGENT_LABEL"
  else
    pkill -u "${USER_UID:-$ORIGINAL_USER}" -x RustDesk 2>/dev/null
    wait_for 2 user_client_stopped
    as_user open -a "$APP_BUNDLE"
  fi
  client_comes_up 20
}

# Root's copy of the image and the mount folder serve step 1 only: once the
# image is detached, or was never needed, both go, so neither outlives the
# installation even when the installer has quit. A folder still mounted or
# not empty stays.
drop_image_files() {
  rm -f "$DMG_PATH"
  rmdir "$MOUNT_POINT" 2>/dev/null
  if [ -e "$DMG_PATH" ] || [ -L "$DMG_PATH" ] || [ -e "$MOUNT_POINT" ]; then
    echo "[app] cópia da imagem ou pasta de montagem não pôde ser removida"
  else
    echo "[app] cópia da imagem e pasta de montagem removidas"
  fi
}

# Root attaches only its own copy of the image the installer carries: the
# installer's file lies in the user's account, where any program of the
# user's may rewrite it, so the copy counts only with the digest the
# installer was built with.
# Only a plain file is read, and never more than the image's size: a link
# to an endless source (/dev/zero) would otherwise fill root's volume, and a
# FIFO would hold the run.
copy_image() {
  [ -n "$IMAGE_SHA256" ] || return 1
  case "$IMAGE_SIZE" in '' | *[!0-9]*) return 1 ;; esac
  [ -f "$IMAGE_SOURCE" ] && [ ! -L "$IMAGE_SOURCE" ] || return 1
  (umask 077 && head -c "$IMAGE_SIZE" <"$IMAGE_SOURCE" >"$DMG_PATH") 2>/dev/null || return 1
  [ "$(shasum -a 256 <"$DMG_PATH" 2>/dev/null)" = "$IMAGE_SHA256  -" ]
}

# The image is done with: detached, and its files removed.
release_image() {
  hdiutil detach "$MOUNT_POINT" -force
  drop_image_files
}

# An installed client stays when it is as new as the one the image carries,
# or newer; an older one, or one whose release cannot be read, is replaced
# (the user's configuration lives outside the bundle and stays). When the
# image's own release cannot be read, what is installed stays.
keep_installed_client() {
  if ! is_version "$EMBEDDED_RELEASE"; then
    echo "[app] a versão da imagem não pôde ser lida; o RustDesk instalado fica"
    return 0
  fi
  is_version "$INSTALLED_RELEASE" && ! version_older "$INSTALLED_RELEASE" "$EMBEDDED_RELEASE"
}

# Nothing may keep running from a bundle about to be replaced: an old
# client would answer the settings commands in its own way, or on a socket
# the new one does not use.
stop_installed_client() {
  stop_service_jobs
  # The jobs of 1.2.2 and 1.2.3 name the program in lower case
  # (Contents/MacOS/rustdesk), which the case-blind disk finds and the
  # process is then named: both spellings go.
  pkill -i -u "${USER_UID:-$ORIGINAL_USER}" -x RustDesk 2>/dev/null
  wait_for 2 user_client_stopped
}

# The new bundle is copied beside the installed one under a name of its own,
# and takes its place only once whole: a copy that fails (a full disk)
# leaves the installed client as it was, still running.
staged_bundle() { printf '%s' "/Applications/.quorvane-new-$APP_NAME"; }
stage_bundle() {
  local staged
  staged=$(staged_bundle)
  rm -rf "$staged"
  if cp -R "$MOUNT_POINT/$APP_NAME" "$staged"; then
    return 0
  fi
  rm -rf "$staged"
  return 1
}
# What the technician can do when macOS refuses a change in /Applications:
# App Management, from macOS 13, is the usual reason.
change_refused_advice() {  # WHAT: what the technician may remove instead
  if is_version "$MACOS_VERSION" && version_older "$MACOS_VERSION" 13.0; then
    printf 'remova %s e execute o instalador novamente' "$1"
  else
    printf 'conceda Gerenciamento de Apps ao instalador em Ajustes do Sistema > Privacidade e Segurança > Gerenciamento de Apps, ou remova %s, e execute o instalador novamente' "$1"
  fi
}

# App Management (macOS 13 and later) keeps a process without that
# permission, root included, from changing an app that has been opened:
# nothing inside it may be written, made, removed or renamed, nor the app
# itself moved away or removed. Replacing the installed client needs all of
# that, and a refusal once its jobs are stopped would leave it stopped; so
# before anything else a folder is made and removed inside it. When macOS
# refuses, nothing has changed and the client runs on. (The probe itself
# raises macOS's "prevented from modifying apps" notice, which lists the
# installer under App Management, where it can then be switched on.) A link
# in the bundle's place is not followed: it is only renamed.
installed_bundle_may_change() {
  local probe="$APP_BUNDLE/.quorvane-probe-$$" said
  if [ ! -d "$APP_BUNDLE" ] || [ -L "$APP_BUNDLE" ]; then
    return 0
  fi
  if said=$(mkdir -m 0700 -- "$probe" 2>&1); then
    if said=$(rmdir -- "$probe" 2>&1); then
      return 0
    fi
    echo "[app] a pasta de teste $probe ficou dentro de $APP_BUNDLE; rmdir disse:"
  else
    echo "[app] o macOS não permitiu alterar $APP_BUNDLE (uma pasta de teste dentro dele); mkdir disse:"
  fi
  printf '%s\n' "$said" | head -n 3
  return 1
}

# The old bundle's place beside the installed one. A copy an earlier run
# could not remove goes first, before anything is stopped: the installed
# bundle would otherwise be moved into it.
old_bundle() { printf '%s' "/Applications/.quorvane-old-$APP_NAME"; }
remove_earlier_old_bundle() {
  local old said
  old=$(old_bundle)
  if [ ! -e "$old" ] && [ ! -L "$old" ]; then
    return 0
  fi
  said=$(rm -rf -- "$old" 2>&1)
  if [ ! -e "$old" ] && [ ! -L "$old" ]; then
    echo "[app] a cópia antiga $old, de uma instalação anterior, foi removida"
    return 0
  fi
  echo "[app] a cópia antiga $old, de uma instalação anterior, não pôde ser removida; rm disse:"
  printf '%s\n' "$said" | head -n 3
  return 1
}

# The installed bundle (or link) steps aside, the staged one takes its
# name, and only then is the old one removed; it comes back if the rename
# fails. An old one that cannot be removed is named in OLD_BUNDLE_LEFT and
# the log: it is never left unsaid.
OLD_BUNDLE_LEFT=""
put_staged_bundle_in_place() {
  local staged target="/Applications/$APP_NAME" old said
  staged=$(staged_bundle)
  old=$(old_bundle)
  if { [ -e "$target" ] || [ -L "$target" ]; } && ! mv "$target" "$old"; then
    rm -rf "$staged"
    return 1
  fi
  if ! mv "$staged" "$target"; then
    if [ -e "$old" ] || [ -L "$old" ]; then mv "$old" "$target"; fi
    rm -rf "$staged"
    return 1
  fi
  if [ -e "$old" ] || [ -L "$old" ]; then
    said=$(rm -rf -- "$old" 2>&1)
    if [ -e "$old" ] || [ -L "$old" ]; then
      OLD_BUNDLE_LEFT="$old"
      echo "[app] a versão antiga, em $old, não pôde ser removida; rm disse:"
      printf '%s\n' "$said" | head -n 3
    fi
  fi
  return 0
}

# The bundle's files and folders (links aside) that are not root:wheel, or
# that group or others may write; only options that BSD and GNU find read
# alike.
loose_bundle_paths() {  # BUNDLE
  find "$1" ! -type l \( ! -user root -o ! -group wheel -o -perm -020 -o -perm -002 \) -print
}

# Runs TOOL ARG... on each entry of the bundle (links aside) that the find
# test TEST... picks, from the folder that holds it (find -execdir): a name
# that a program of the user's swaps for a link on the way is not followed,
# neither at its end (-h) nor above it. Apple's find, started at a path,
# runs a tool for that first entry from where find was started, hence the
# relative start from the bundle's own folder. What the tool says goes to
# standard output.
change_in_bundle() {  # BUNDLE TEST... -- TOOL ARG...
  local bundle="$1"
  local -a picks=()
  shift
  while [ "$#" -gt 0 ] && [ "$1" != -- ]; do
    picks+=("$1")
    shift
  done
  shift
  (cd -P -- "${bundle%/*}" && find "./${bundle##*/}" ! -type l "${picks[@]}" -execdir "$@" {} +) 2>&1
}

# Makes the bundle root:wheel and closed to writes by group and others, then
# reads owner and modes back. Only the entries found wrong are changed: on
# macOS 13 and later App Management refuses every change of an app that has
# been opened, even to root and even one that would change nothing (Apple's
# chown calls chown(2) on every entry it walks, whatever its owner), when
# the process lacks that permission, and a refusal raises macOS's
# "prevented from modifying apps" notice: a bundle already right is not
# touched at all. The tools' status alone says too little. True when the
# read-back holds; else the log gets the first paths found, as ls shows
# them, and what the tools said.
secure_bundle() {  # BUNDLE
  local bundle="$1" owner_errors="" mode_errors="" loose status path
  loose=$(loose_bundle_paths "$bundle" 2>&1)
  status=$?
  if [ "$status" -eq 0 ] && [ -n "$loose" ]; then
    echo "[app] $bundle: $(printf '%s\n' "$loose" | grep -c .) caminho(s) a ajustar"
    owner_errors=$(change_in_bundle "$bundle" \( ! -user root -o ! -group wheel \) -- chown -h -- root:wheel)
    mode_errors=$(change_in_bundle "$bundle" \( -perm -020 -o -perm -002 \) -- chmod -h -- go-w)
    loose=$(loose_bundle_paths "$bundle" 2>&1)
    status=$?
  fi
  if [ "$status" -eq 0 ] && [ -z "$loose" ]; then
    echo "[app] $bundle: dono root:wheel, sem escrita para grupo e outros (conferido)"
    return 0
  fi
  if [ "$status" -ne 0 ]; then
    echo "[app] $bundle: a leitura de dono e permissões falhou (find terminou com status $status):"
  else
    echo "[app] $bundle: $(printf '%s\n' "$loose" | grep -c .) caminho(s) fora de root:wheel ou com escrita para grupo ou outros; os primeiros:"
  fi
  printf '%s\n' "$loose" | head -n 5 | while IFS= read -r path; do
    if [ -e "$path" ] || [ -L "$path" ]; then
      ls -ld "$path" 2>&1
    else
      printf '%s\n' "$path"
    fi
  done
  # Each tool may say so once for every path it was given, each named from
  # its own folder.
  if [ -n "$owner_errors" ]; then
    echo "[app] chown -h root:wheel disse:"
    printf '%s\n' "$owner_errors" | head -n 3
  fi
  if [ -n "$mode_errors" ]; then
    echo "[app] chmod -h go-w disse:"
    printf '%s\n' "$mode_errors" | head -n 3
  fi
  return 1
}
# The client's code signature, checked before root copies the bundle, keeps
# an installed one, or makes it a service: codesign checks the whole bundle
# (--deep: its nested code too; --strict: nothing unsealed or out of shape)
# against a requirement naming the client's identifier and its developer's
# Team ID, signed through Apple's certificate chain. codesign's status: 0
# valid, 1 not signed or no longer as signed, 2 wrong arguments, 3 valid but
# not satisfying the requirement (another developer's or another app's).
# codesign's own words go to the log; SIGNATURE_PROBLEM says what failed in
# the technician's words.
client_requirement() {
  printf 'identifier "com.carriez.rustdesk" and anchor apple generic and certificate leaf[subject.OU] = "%s"' \
    "$CLIENT_TEAM_ID"
}
signature_holds() {  # BUNDLE
  local said status
  said=$(codesign --verify --deep --strict -R="$(client_requirement)" "$1" 2>&1)
  status=$?
  if [ "$status" -eq 0 ]; then
    echo "[app] $1: assinatura válida (com.carriez.rustdesk, equipe $CLIENT_TEAM_ID)"
    return 0
  fi
  echo "[app] $1: assinatura recusada (codesign terminou com status $status):"
  printf '%s\n' "$said" | head -n 12
  case "$status" in
    1)
      if printf '%s\n' "$said" | grep -q -F 'code object is not signed at all'; then
        SIGNATURE_PROBLEM="o app não está assinado"
      else
        SIGNATURE_PROBLEM="o app foi modificado depois de assinado"
      fi ;;
    3) SIGNATURE_PROBLEM="o app não é o RustDesk assinado pelo seu desenvolvedor (equipe $CLIENT_TEAM_ID)" ;;
    *) SIGNATURE_PROBLEM="a verificação não pôde ser feita (codesign terminou com status $status)" ;;
  esac
  return 1
}

# An installed client that would be kept stays only when its signature
# holds; else the image's, whose signature held, replaces it.
installed_signature_holds() {
  INSTALLED_UNSIGNED=0
  if signature_holds "$APP_BUNDLE"; then
    return 0
  fi
  INSTALLED_UNSIGNED=1
  echo "[app] o RustDesk instalado não fica: $SIGNATURE_PROBLEM; o da imagem o substitui"
  return 1
}

# Step 3 checks the installed bundle again before launchd runs it as root.
# A bundle that no longer holds gets no service: the jobs stopped above stay
# stopped, and their property lists go, so no restart of the Mac brings them
# back.
refuse_service_of_unsigned_bundle() {
  rm -f "$DAEMON_PLIST" "$AGENT_PLIST"
  echo "[svc] serviço não instalado: a assinatura de $APP_BUNDLE não confere; $DAEMON_PLIST e $AGENT_PLIST removidos"
  report_step 3 error "Assinatura do RustDesk inválida: $SIGNATURE_PROBLEM"
  exit 1
}

BUNDLE_NOT_SECURED="; o macOS não permitiu ajustar dono e permissões do app (conceda Gerenciamento de Apps ao instalador em Ajustes do Sistema > Privacidade e Segurança)"

# Step 1: the client from the image. The image is attached in every case:
# the release it carries decides whether an installed client stays, and its
# minimum macOS whether this Mac can run it at all. launchd runs code from
# the bundle as root once the service is loaded, so it belongs to root:wheel
# and no one else may write to it, whether copied now or found installed.
report_step 1 running "Montando imagem DMG"
if ! copy_image; then
  echo "[app] a cópia da imagem em $DMG_PATH não confere com a SHA-256 do instalador ($IMAGE_SHA256)"
  drop_image_files
  report_step 1 error "A imagem do RustDesk não confere com a do instalador"
  exit 1
fi
mkdir -m 0700 "$MOUNT_POINT"
if ! hdiutil attach "$DMG_PATH" -nobrowse -mountpoint "$MOUNT_POINT"; then
  drop_image_files
  report_step 1 error "Falha ao montar DMG"
  exit 1
fi
APP_NAME=""
for APP_PATH in "$MOUNT_POINT"/*.app; do
  if [ -d "$APP_PATH" ]; then
    APP_NAME=$(basename "$APP_PATH")
    break
  fi
done
if [ -z "$APP_NAME" ]; then
  release_image
  report_step 1 error "Nenhum .app encontrado no DMG"
  exit 1
fi
# Nothing is read from the image's bundle, or copied, before its signature
# holds.
if ! signature_holds "$MOUNT_POINT/$APP_NAME"; then
  release_image
  report_step 1 error "Assinatura do RustDesk inválida: $SIGNATURE_PROBLEM"
  exit 1
fi
EMBEDDED_RELEASE=$(bundle_info "$MOUNT_POINT/$APP_NAME" CFBundleShortVersionString)
MINIMUM_MACOS=$(bundle_info "$MOUNT_POINT/$APP_NAME" LSMinimumSystemVersion)
MACOS_VERSION=$(sw_vers -productVersion 2>/dev/null)
echo "[app] na imagem: $APP_NAME ${EMBEDDED_RELEASE:-(versão ilegível)}, macOS mínimo ${MINIMUM_MACOS:-(ilegível)}; este Mac: macOS ${MACOS_VERSION:-(desconhecido)}"
if is_version "$MINIMUM_MACOS" && is_version "$MACOS_VERSION" && version_older "$MACOS_VERSION" "$MINIMUM_MACOS"; then
  release_image
  report_step 1 error "macOS $MACOS_VERSION não é compatível: o RustDesk ${EMBEDDED_RELEASE:-desta instalação} precisa do macOS $MINIMUM_MACOS ou mais recente"
  exit 1
fi
INSTALLED_RELEASE=""
INSTALLED_UNSIGNED=0
REPLACING=0
STEP1_DETAIL=""
if [ -f "$RD_BIN" ]; then
  INSTALLED_RELEASE=$(bundle_info "$APP_BUNDLE" CFBundleShortVersionString)
  echo "[app] instalado: $APP_BUNDLE ${INSTALLED_RELEASE:-(versão ilegível)}"
  if keep_installed_client && installed_signature_holds; then
    release_image
    APP_NAME="${APP_BUNDLE##*/}"
    STEP1_DETAIL="RustDesk já estava instalado"
  else
    REPLACING=1
    report_step 1 running "Substituindo o RustDesk ${INSTALLED_RELEASE:-instalado} pela versão $EMBEDDED_RELEASE"
    if ! installed_bundle_may_change; then
      release_image
      report_step 1 error "O macOS não permitiu alterar o RustDesk instalado em $APP_BUNDLE: $(change_refused_advice "o RustDesk antigo de /Applications")"
      exit 1
    fi
  fi
fi
if [ ! -f "$RD_BIN" ] || [ "$REPLACING" -eq 1 ]; then
  report_step 1 running "Copiando $APP_NAME para /Applications"
  if ! remove_earlier_old_bundle; then
    release_image
    report_step 1 error "O macOS não permitiu remover a cópia antiga $(old_bundle), deixada por uma instalação anterior: $(change_refused_advice "essa cópia")"
    exit 1
  fi
  if ! stage_bundle; then
    release_image
    report_step 1 error "Falha ao copiar para /Applications"
    exit 1
  fi
  release_image
  if [ "$REPLACING" -eq 1 ]; then
    stop_installed_client
  fi
  if ! put_staged_bundle_in_place; then
    report_step 1 error "O macOS não permitiu pôr o RustDesk novo em /Applications/$APP_NAME: $(change_refused_advice "o RustDesk antigo de /Applications")"
    exit 1
  fi
  xattr -rd com.apple.quarantine "/Applications/$APP_NAME" 2>/dev/null
  if [ "$REPLACING" -eq 1 ] && [ "$INSTALLED_UNSIGNED" -eq 1 ]; then
    STEP1_DETAIL="RustDesk reinstalado em /Applications/$APP_NAME: a assinatura do app instalado não conferia"
  elif [ "$REPLACING" -eq 1 ]; then
    STEP1_DETAIL="RustDesk atualizado de ${INSTALLED_RELEASE:-versão ilegível} para $EMBEDDED_RELEASE"
  else
    STEP1_DETAIL="RustDesk instalado em /Applications/$APP_NAME"
  fi
  if [ -n "$OLD_BUNDLE_LEFT" ]; then
    STEP1_DETAIL="$STEP1_DETAIL; a versão antiga ficou em $OLD_BUNDLE_LEFT (o macOS não permitiu removê-la): remova-a"
  fi
fi
# A bundle left open to the user still runs: step 1 says what is wrong and
# the installation goes on.
if [ -d "/Applications/$APP_NAME" ] && [ ! -L "/Applications/$APP_NAME" ] &&
   ! secure_bundle "/Applications/$APP_NAME"; then
  STEP1_DETAIL="$STEP1_DETAIL$BUNDLE_NOT_SECURED"
fi
report_step 1 success "$STEP1_DETAIL"
if [ ! -f "$RD_BIN" ]; then
  report_step 1 error "Binário RustDesk não localizado após instalação"
  exit 1
fi

# Step 2: server options. The client takes them only from root, and hands
# them to the console user's running client: that client must run first.
# Each option counts only once the running client gives it back.
report_step 2 running "Aplicando opções de servidor"
if user_client_running; then
  echo "[opt] cliente do usuário já em execução (pid $(user_client_pid))"
else
  echo "[opt] abrindo RustDesk como $ORIGINAL_USER"
  as_user open -a "$APP_BUNDLE"
  if wait_for 10 user_client_running && user_client_stays_up; then
    echo "[opt] cliente do usuário em execução (pid $(user_client_pid))"
  else
    echo "[opt] o cliente do usuário não abriu; as opções não podem ser conferidas"
  fi
fi
CONFIG_FAILS=0
VERIFIED_KEYS=""
for OPTION in "${SERVER_OPTIONS[@]}"; do
  KEY=${OPTION%%=*}
  VAL=${OPTION#*=}
  report_step 2 running "Configurando $KEY"
  OPTION_OK=0
  attempt=1
  while [ "$attempt" -le 3 ]; do
    echo "[opt] $KEY = $VAL (tentativa $attempt)"
    as_root_client --option "$KEY" "$VAL"
    if wait_for 3 option_reads_back "$KEY" "$VAL"; then
      echo "[opt] $KEY verificada"
      OPTION_OK=1
      VERIFIED_KEYS="$VERIFIED_KEYS $KEY"
      break
    fi
    # Only the user's running client can store an option and give it back:
    # without one, a second try cannot do better than the first.
    if ! user_client_running; then
      echo "[opt] nenhum cliente do usuário em execução; sem nova tentativa"
      break
    fi
    attempt=$((attempt + 1))
  done
  if [ "$OPTION_OK" -ne 1 ]; then
    if [ "$attempt" -gt 3 ]; then attempt=3; fi
    if [ "$attempt" -eq 1 ]; then TRIES="1 tentativa"; else TRIES="$attempt tentativas"; fi
    echo "[opt] $KEY falhou após $TRIES (toml=$(find_options_toml))"
    CONFIG_FAILS=$((CONFIG_FAILS + 1))
  fi
done
if [ "$CONFIG_FAILS" -eq 0 ]; then
  report_step 2 success "Todas as opções configuradas"
else
  report_step 2 warning "$CONFIG_FAILS opção(ões) falharam"
fi

# Step 3: the client as a service, as its own service installation leaves it:
# a daemon run as root and an agent in the user's session, both started at
# load and kept alive by launchd, so the client survives logout and restart.
report_step 3 running "Encerrando instâncias anteriores"
stop_service_jobs
pkill -u "${USER_UID:-$ORIGINAL_USER}" -x RustDesk 2>/dev/null
wait_for 2 user_client_stopped
if ! signature_holds "$APP_BUNDLE"; then
  refuse_service_of_unsigned_bundle
fi
# The daemon's program is the one this bundle has: the releases before
# 1.3.7 carry no Contents/MacOS/service and run the client itself as the
# daemon. The bundle's identifier names the jobs under Login Items.
if [ -x "$APP_BUNDLE/Contents/MacOS/service" ]; then
  DAEMON_PROGRAM="$APP_BUNDLE/Contents/MacOS/service"
else
  DAEMON_PROGRAM="$RD_BIN --service"
fi
BUNDLE_ID=$(bundle_info "$APP_BUNDLE" CFBundleIdentifier)
case "$BUNDLE_ID" in
  '' | *[!A-Za-z0-9.-]*) BUNDLE_ID=com.carriez.rustdesk ;;
esac
echo "[svc] daemon: $DAEMON_PROGRAM; identificador: $BUNDLE_ID"
SERVICE_LOADED=1
enable_job "system/$DAEMON_LABEL"
if daemon_plist_text | write_plist "$DAEMON_PLIST" && load_job system "$DAEMON_PLIST" "system/$DAEMON_LABEL"; then
  echo "[svc] $DAEMON_LABEL carregado"
else
  echo "[svc] não foi possível carregar $DAEMON_PLIST"
  SERVICE_LOADED=0
fi
if ! agent_plist_text | write_plist "$AGENT_PLIST"; then
  echo "[svc] não foi possível escrever $AGENT_PLIST"
  SERVICE_LOADED=0
elif [ -z "$USER_UID" ]; then
  echo "[svc] sem uid do usuário: $AGENT_LABEL fica para o próximo login"
  SERVICE_LOADED=0
else
  enable_job "gui/$USER_UID/$AGENT_LABEL"
  if load_job "gui/$USER_UID" "$AGENT_PLIST" "gui/$USER_UID/$AGENT_LABEL"; then
    echo "[svc] $AGENT_LABEL carregado na sessão de $ORIGINAL_USER"
  else
    echo "[svc] não foi possível carregar $AGENT_PLIST na sessão de $ORIGINAL_USER"
    SERVICE_LOADED=0
  fi
fi
report_step 3 running "Abrindo RustDesk"
if [ -n "$USER_UID" ] && job_loaded "gui/$USER_UID/$AGENT_LABEL"; then
  launchctl kickstart "gui/$USER_UID/$AGENT_LABEL"
else
  as_user open -a "$APP_BUNDLE"
fi
SERVICE_OK=0
if client_comes_up 20; then
  SERVICE_OK=1
  echo "[svc] RustDesk vivo após ${CLIENT_UP_AFTER}s (pid $(user_client_pid))"
fi
JOBS_OK=0
if [ "$SERVICE_OK" -eq 1 ] && [ "$SERVICE_LOADED" -eq 1 ]; then
  if jobs_stay_up; then
    JOBS_OK=1
  else
    echo "[svc] os jobs do serviço não ficam no ar (o daemon ou o agente reinicia sem parar, ou não roda)"
  fi
fi
log_job_state daemon "system/$DAEMON_LABEL"
if [ -n "$USER_UID" ]; then
  log_job_state agent "gui/$USER_UID/$AGENT_LABEL"
fi
if [ "$JOBS_OK" -eq 1 ]; then
  report_step 3 success "RustDesk ativo"
elif [ "$SERVICE_OK" -eq 1 ]; then
  report_step 3 warning "RustDesk ativo, mas o serviço não foi carregado: não volta após reiniciar o Mac"
else
  echo "[svc] launchctl asuser status:"
  JOBS=$(launchctl asuser "$USER_UID" launchctl list 2>&1 | grep -i rustdesk)
  if [ -n "$JOBS" ]; then
    printf '%s\n' "$JOBS"
  else
    echo "[svc] nenhum job rustdesk listado"
  fi
  report_step 3 error "RustDesk não iniciou após 20s"
fi
# The client must have finished waking (and its exchange with the relay)
# before it takes the password and gives its ID: wait until it answers.
if [ "$SERVICE_OK" -eq 1 ]; then
  wait_for 4 option_reads_back key "$RD_KEY"
fi

# Step 4: the permanent password. It counts when the client answered "Done!"
# and the user's password file holds a value other than the one it held
# before; then root's copy gets it for the service, and it must still hold,
# with the options, after a restart.
report_step 4 running "Definindo senha permanente"
PASS_OK=0
PASSWORD_BEFORE=$(stored_password)
attempt=1
while [ "$attempt" -le 5 ]; do
  echo "[pass] tentativa $attempt"
  ANSWER=$(as_root_client --password "$MACHINE_PASS" 2>&1)
  printf '%s\n' "$ANSWER"
  if printf '%s\n' "$ANSWER" | grep -q -x -F 'Done!' && wait_for 5 password_changed; then
    PASS_OK=1
    echo "[pass] senha persistida em $(find_password_toml)"
    break
  fi
  attempt=$((attempt + 1))
done
if [ "$PASS_OK" -eq 1 ]; then
  if copy_config_for_service; then
    echo "[pass] configuração copiada para o serviço em $ROOT_CONFIG"
  else
    echo "[pass] não foi possível copiar a configuração para $ROOT_CONFIG"
  fi
  if job_loaded "system/$DAEMON_LABEL"; then
    restart_daemon
  fi
  echo "[pass] reiniciando RustDesk para conferir"
  if restart_user_client; then
    echo "[pass] RustDesk voltou (pid $(user_client_pid))"
  else
    echo "[pass] RustDesk não voltou após o reinício"
  fi
  if ! wait_for 5 password_changed; then
    echo "[pass] a senha não está mais em $(find_password_toml)"
    PASS_OK=0
    report_step 4 error "Senha não sobreviveu ao reinício do RustDesk"
  elif ! wait_for 4 options_still_read_back; then
    echo "[pass] opções conferidas antes do reinício:$VERIFIED_KEYS"
    PASS_OK=0
    report_step 4 error "Opções do servidor não sobreviveram ao reinício do RustDesk"
  else
    report_step 4 success "Senha definida"
  fi
else
  PWTOML=$(find_password_toml)
  if [ -z "$PWTOML" ]; then
    report_step 4 error "RustDesk.toml não foi criado (verifique se o serviço subiu)"
  else
    report_step 4 error "Senha não persistiu em $PWTOML após 5 tentativas"
  fi
fi

# Step 5: the client's ID, asked as root (every release answers root; the
# oldest refuse the user). Only an answer in the ID's shape counts: 6 to 10
# digits, or a custom ID, a letter then 5 to 15 letters, digits, "_" or
# "-". A refusal or an error sentence is not an ID. The installer registers
# the machine afterwards.
report_step 5 running "Aguardando ID do RustDesk"
RD_ID=""
LAST_ID_ANSWER=""
# shellcheck disable=SC2317  # run through wait_slowly_for
id_shaped() {
  local LC_ALL=C digits='^[0-9]{6,10}$' custom='^[A-Za-z][A-Za-z0-9_-]{5,15}$'
  [[ "$1" =~ $digits ]] || [[ "$1" =~ $custom ]]
}
# shellcheck disable=SC2317  # run through wait_slowly_for
read_id() {
  local answer
  answer=$(as_root_reader --get-id 2>/dev/null)
  ID_TRIES=$((ID_TRIES + 1))
  answer="${answer#"${answer%%[![:space:]]*}"}"
  answer="${answer%"${answer##*[![:space:]]}"}"
  if id_shaped "$answer"; then
    RD_ID="$answer"
    return 0
  fi
  LAST_ID_ANSWER="$answer"
  return 1
}
ID_TRIES=0
if wait_slowly_for 60 read_id; then
  echo "[id] obtido na tentativa ${ID_TRIES}: $RD_ID"
elif [ -n "$LAST_ID_ANSWER" ] && [ "$LAST_ID_ANSWER" != 0 ]; then
  echo "[id] a resposta do RustDesk não é um ID: '$LAST_ID_ANSWER'"
fi
if [ -n "$RD_ID" ]; then
  printf '%s' "$RD_ID" >"$RDID_FILE"
  report_step 5 running "ID obtido: $RD_ID — aguardando registro na API"
else
  report_step 5 error "Não foi possível obter o ID do RustDesk"
fi

# The client's own window asks the user, one at a time, for the privacy
# permissions it still lacks; after the restarts above no window is left.
if [ "$SERVICE_OK" -eq 1 ]; then
  echo "[app] abrindo a janela do RustDesk para as permissões do macOS"
  as_user open -a "$APP_BUNDLE"
fi

echo "===== $(date) installer script end (svc=$SERVICE_OK pass=$PASS_OK id='$RD_ID') ====="
exit 0
