#!/bin/bash
# Quorvane installer — elevated step (runs as root via osascript).
# Não usa 'set -e' — cada falha é reportada individualmente.

LOG_FILE=''
DMG_PATH=''
RD_SERVER=''
RD_KEY=''
API_BASE=''
MACHINE_PASS=''
PROGRESS_FILE=''
RDID_FILE=''
MOUNT_POINT=''
RD_BIN=''

# The three files shared with the installer, which runs as the logged-in
# user. /tmp is world-writable, so root never goes through a name that another
# user may have planted there: a symbolic link, or a second name of a file
# someone else owns (macOS lets any user link to a file he does not own). Root
# only writes to, or changes the mode of, a regular file that is not a link
# and has a single name; a missing file is created exclusively (noclobber
# opens with O_EXCL, which refuses any link).
plain_file() {
  [ -n "$(find "$1" -prune -type f -links 1 2>/dev/null)" ]
}

for SHARED_FILE in "$LOG_FILE" "$PROGRESS_FILE" "$RDID_FILE"; do
  if [ -L "$SHARED_FILE" ]; then
    continue
  fi
  if [ -e "$SHARED_FILE" ] || (set -C; umask 000; : >"$SHARED_FILE"); then
    if plain_file "$SHARED_FILE"; then
      chmod 0666 "$SHARED_FILE" 2>/dev/null
    fi
  fi
done

# Everything from here on goes to the installer log. When anything else than
# a plain file stands at its path (a link, a folder, nothing at all), the
# output goes to a log of the script's own, created new beside it, and never
# to whatever the link points at.
if plain_file "$LOG_FILE"; then
  exec >>"$LOG_FILE" 2>&1
else
  OWN_LOG=$(mktemp "$LOG_FILE.XXXXXX" 2>/dev/null)
  if [ -n "$OWN_LOG" ] && plain_file "$OWN_LOG"; then
    echo "[bash] log em $OWN_LOG ($LOG_FILE não é um arquivo comum)" >&2
    exec >>"$OWN_LOG" 2>&1
    echo "[bash] $LOG_FILE não é um arquivo comum; log do script em $OWN_LOG"
  else
    exec >/dev/null 2>&1
  fi
fi

echo ""
echo "===== $(date) installer script start (pid $$) ====="

# What root creates from here on (the bundle's copy, the service's property
# lists) is readable by everyone, whatever mask the prompt passed on: a
# bundle copied under a mask of 077 would be closed to the user's client.
umask 022

ORIGINAL_USER=$(stat -f%Su /dev/console 2>/dev/null)
if [ -z "$ORIGINAL_USER" ] || [ "$ORIGINAL_USER" = "root" ]; then
  ORIGINAL_USER=$(logname 2>/dev/null)
fi
if [ -z "$ORIGINAL_USER" ] || [ "$ORIGINAL_USER" = "root" ]; then
  echo "[bash] ERRO: não achei usuário não-root para rodar RustDesk"
  if plain_file "$PROGRESS_FILE"; then
    printf '%s|%s|%s\n' 1 error "Não foi possível identificar o usuário logado" >>"$PROGRESS_FILE"
  fi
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

# The console user's client process (the app or the service's agent).
user_client_pid() {
  pgrep -u "${USER_UID:-$ORIGINAL_USER}" -x RustDesk 2>/dev/null | head -n 1
}
user_client_running() { [ -n "$(user_client_pid)" ]; }
# shellcheck disable=SC2317  # run through wait_for
user_client_stopped() { ! user_client_running; }

# Polls a check about every half second until it succeeds or SECONDS have
# passed in pauses; the check runs once more at the end.
wait_for() {  # SECONDS CHECK...
  local ticks=$(($1 * 2))
  shift
  while ! "$@"; do
    if [ "$ticks" -le 0 ]; then
      return 1
    fi
    sleep 0.5
    ticks=$((ticks - 1))
  done
  return 0
}

# One progress line for the installer (a single write, ended by its newline,
# only into a plain file) and one step line for the log.
emit() {
  if plain_file "$PROGRESS_FILE"; then
    printf '%s|%s|%s\n' "$1" "$2" "$3" >>"$PROGRESS_FILE"
  fi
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
  as_root_client --option "$1" 2>/dev/null | grep -q -x -F -e "$2" && verify_option "$1" "$2"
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

job_loaded() {  # DOMAIN/LABEL
  launchctl print "$1" >/dev/null 2>&1
}

# One log line with a job's state and process, as launchd gives them.
log_job_state() {  # NAME DOMAIN/LABEL
  local state
  state=$(launchctl print "$2" 2>&1 | awk '/^[ \t]*(state|pid|last exit code) =/ { sub(/^[ \t]+/, ""); printf "%s; ", $0 }')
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
		<string>$APP_BUNDLE/Contents/MacOS/service</string>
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

# Every option the user's client gives back, after a restart.
# shellcheck disable=SC2317  # run through wait_for
options_still_read_back() {
  local key
  for key in $VERIFIED_KEYS; do
    option_reads_back "$key" "$(option_value "$key")" || return 1
  done
  return 0
}
# shellcheck disable=SC2317  # run through wait_for
option_value() {  # KEY: the value the installer gives it
  case "$1" in
    custom-rendezvous-server | relay-server) printf '%s' "$RD_SERVER" ;;
    api-server) printf '%s' "$API_BASE" ;;
    key) printf '%s' "$RD_KEY" ;;
    approve-mode) printf '%s' password ;;
  esac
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
  local pid
  pid=$(job_pid "system/$DAEMON_LABEL")
  [ -n "$pid" ] && [ "$pid" != "$OLD_DAEMON_PID" ]
}
restart_daemon() {
  OLD_DAEMON_PID=$(job_pid "system/$DAEMON_LABEL")
  launchctl kickstart -k "system/$DAEMON_LABEL"
  if wait_for 10 daemon_restarted; then
    echo "[svc] $DAEMON_LABEL reiniciado (pid $(job_pid "system/$DAEMON_LABEL"))"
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

# The image copy and the mount folder serve step 1 only: once the image is
# detached, or was never needed, both go, so neither outlives the
# installation even when the installer has quit. Only the names themselves
# are removed: a link planted at either goes, not what it points at, and a
# folder still mounted or not empty stays.
drop_image_files() {
  rm -f "$DMG_PATH"
  rmdir "$MOUNT_POINT" 2>/dev/null
  if [ -e "$DMG_PATH" ] || [ -L "$DMG_PATH" ] || [ -e "$MOUNT_POINT" ]; then
    echo "[app] cópia da imagem ou pasta de montagem não pôde ser removida"
  else
    echo "[app] cópia da imagem e pasta de montagem removidas"
  fi
}

# Step 1: install the client from the image. launchd runs code from the
# bundle as root once the service is loaded, so it belongs to root:wheel and
# no one else may write to it, whether copied now or found installed.
if [ -f "$RD_BIN" ]; then
  emit 1 success "RustDesk já estava instalado"
  APP_NAME="${APP_BUNDLE##*/}"
  drop_image_files
else
  emit 1 running "Montando imagem DMG"
  if [ ! -d "$MOUNT_POINT" ]; then
    mkdir -p "$MOUNT_POINT"
  fi
  if ! hdiutil attach "$DMG_PATH" -nobrowse -mountpoint "$MOUNT_POINT"; then
    drop_image_files
    emit 1 error "Falha ao montar DMG"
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
    hdiutil detach "$MOUNT_POINT" -force
    drop_image_files
    emit 1 error "Nenhum .app encontrado no DMG"
    exit 1
  fi
  emit 1 running "Copiando $APP_NAME para /Applications"
  rm -rf "/Applications/$APP_NAME"
  if ! cp -R "$MOUNT_POINT/$APP_NAME" /Applications/; then
    hdiutil detach "$MOUNT_POINT" -force
    drop_image_files
    emit 1 error "Falha ao copiar para /Applications"
    exit 1
  fi
  hdiutil detach "$MOUNT_POINT" -force
  drop_image_files
  xattr -rd com.apple.quarantine "/Applications/$APP_NAME" 2>/dev/null
  emit 1 success "RustDesk instalado em /Applications/$APP_NAME"
fi
if [ -d "/Applications/$APP_NAME" ] && [ ! -L "/Applications/$APP_NAME" ]; then
  chown -R root:wheel "/Applications/$APP_NAME" 2>/dev/null
  chmod -R go-w "/Applications/$APP_NAME" 2>/dev/null
  echo "[app] /Applications/$APP_NAME: dono root:wheel, sem escrita para grupo e outros"
fi
if [ ! -f "$RD_BIN" ]; then
  emit 1 error "Binário RustDesk não localizado após instalação"
  exit 1
fi

# Step 2: server options. The client takes them only from root, and hands
# them to the console user's running client: that client must run first.
# Each option counts only once the running client gives it back.
emit 2 running "Aplicando opções de servidor"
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
for OPTION in "custom-rendezvous-server=$RD_SERVER" "relay-server=$RD_SERVER" \
              "api-server=$API_BASE" "key=$RD_KEY" "approve-mode=password"; do
  KEY=${OPTION%%=*}
  VAL=${OPTION#*=}
  emit 2 running "Configurando $KEY"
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
    attempt=$((attempt + 1))
  done
  if [ "$OPTION_OK" -ne 1 ]; then
    echo "[opt] $KEY falhou após 3 tentativas (toml=$(find_options_toml))"
    CONFIG_FAILS=$((CONFIG_FAILS + 1))
  fi
done
if [ "$CONFIG_FAILS" -eq 0 ]; then
  emit 2 success "Todas as opções configuradas"
else
  emit 2 warning "$CONFIG_FAILS opção(ões) falharam"
fi

# Step 3: the client as a service, as its own service installation leaves it:
# a daemon run as root and an agent in the user's session, both started at
# load and kept alive by launchd, so the client survives logout and restart.
emit 3 running "Encerrando instâncias anteriores"
if [ -n "$USER_UID" ] && job_loaded "gui/$USER_UID/$AGENT_LABEL"; then
  launchctl bootout "gui/$USER_UID/$AGENT_LABEL"
fi
if job_loaded "system/$DAEMON_LABEL"; then
  launchctl bootout "system/$DAEMON_LABEL"
fi
pkill -u "${USER_UID:-$ORIGINAL_USER}" -x RustDesk 2>/dev/null
wait_for 2 user_client_stopped
SERVICE_LOADED=1
if daemon_plist_text | write_plist "$DAEMON_PLIST" && launchctl bootstrap system "$DAEMON_PLIST"; then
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
elif launchctl bootstrap "gui/$USER_UID" "$AGENT_PLIST"; then
  echo "[svc] $AGENT_LABEL carregado na sessão de $ORIGINAL_USER"
else
  echo "[svc] não foi possível carregar $AGENT_PLIST na sessão de $ORIGINAL_USER"
  SERVICE_LOADED=0
fi
emit 3 running "Abrindo RustDesk"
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
log_job_state daemon "system/$DAEMON_LABEL"
if [ -n "$USER_UID" ]; then
  log_job_state agent "gui/$USER_UID/$AGENT_LABEL"
fi
if [ "$SERVICE_OK" -eq 1 ] && [ "$SERVICE_LOADED" -eq 1 ]; then
  emit 3 success "RustDesk ativo"
elif [ "$SERVICE_OK" -eq 1 ]; then
  emit 3 warning "RustDesk ativo, mas o serviço não foi carregado: não volta após reiniciar o Mac"
else
  echo "[svc] launchctl asuser status:"
  JOBS=$(launchctl asuser "$USER_UID" launchctl list 2>&1 | grep -i rustdesk)
  if [ -n "$JOBS" ]; then
    printf '%s\n' "$JOBS"
  else
    echo "[svc] nenhum job rustdesk listado"
  fi
  emit 3 error "RustDesk não iniciou após 20s"
fi
# The client must have finished waking (and its exchange with the relay)
# before it takes the password and gives its ID: wait until it answers.
if [ "$SERVICE_OK" -eq 1 ]; then
  wait_for 4 option_reads_back key "$RD_KEY"
fi

# Step 4: the permanent password. It counts when the client answered "Done!"
# and the user's password file holds a value; then root's copy gets it for
# the service, and it must still hold, with the options, after a restart.
emit 4 running "Definindo senha permanente"
PASS_OK=0
attempt=1
while [ "$attempt" -le 5 ]; do
  echo "[pass] tentativa $attempt"
  ANSWER=$(as_root_client --password "$MACHINE_PASS" 2>&1)
  printf '%s\n' "$ANSWER"
  if printf '%s\n' "$ANSWER" | grep -q -x -F 'Done!' && wait_for 5 verify_password; then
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
  if ! wait_for 5 verify_password; then
    echo "[pass] a senha não está mais em $(find_password_toml)"
    PASS_OK=0
    emit 4 error "Senha não sobreviveu ao reinício do RustDesk"
  elif ! wait_for 4 options_still_read_back; then
    echo "[pass] opções conferidas antes do reinício:$VERIFIED_KEYS"
    PASS_OK=0
    emit 4 error "Opções do servidor não sobreviveram ao reinício do RustDesk"
  else
    emit 4 success "Senha definida"
  fi
else
  PWTOML=$(find_password_toml)
  if [ -z "$PWTOML" ]; then
    emit 4 error "RustDesk.toml não foi criado (verifique se o serviço subiu)"
  else
    emit 4 error "Senha não persistiu em $PWTOML após 5 tentativas"
  fi
fi

# Step 5: the client's ID. The installer registers the machine afterwards.
emit 5 running "Aguardando ID do RustDesk"
RD_ID=""
# shellcheck disable=SC2317  # run through wait_for
read_id() {
  local answer
  answer=$(as_user "$RD_BIN" --get-id 2>/dev/null | tr -d '[:space:]')
  ID_TRIES=$((ID_TRIES + 1))
  if [ -n "$answer" ] && [ "$answer" != "0" ]; then
    RD_ID="$answer"
    return 0
  fi
  return 1
}
ID_TRIES=0
if wait_for 60 read_id; then
  echo "[id] obtido na tentativa ${ID_TRIES}: $RD_ID"
fi
if [ -n "$RD_ID" ]; then
  if plain_file "$RDID_FILE"; then
    printf '%s' "$RD_ID" >"$RDID_FILE"
  fi
  emit 5 running "ID obtido: $RD_ID — aguardando registro na API"
else
  emit 5 error "Não foi possível obter o ID do RustDesk"
fi

echo "===== $(date) installer script end (svc=$SERVICE_OK pass=$PASS_OK id='$RD_ID') ====="
exit 0
