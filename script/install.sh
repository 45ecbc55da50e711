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

USER_HOME=$(dscl . -read "/Users/$ORIGINAL_USER" NFSHomeDirectory 2>/dev/null | awk '{print $2}')
if [ -z "$USER_HOME" ]; then
  USER_HOME="/Users/$ORIGINAL_USER"
fi
USER_UID=$(id -u "$ORIGINAL_USER" 2>/dev/null)

echo "[bash] running as $(whoami) (uid $(id -u))"
echo "[bash] target user: $ORIGINAL_USER (uid $USER_UID, home $USER_HOME)"

# Runs a command as the console user, inside that user's launchd context when
# the user's ID is known: "open -a" and the client's keychain need it.
as_user() {
  if [ -n "$USER_UID" ]; then
    launchctl asuser "$USER_UID" sudo -u "$ORIGINAL_USER" -- "$@"
  else
    sudo -u "$ORIGINAL_USER" -- "$@"
  fi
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

# The client stores "custom-rendezvous-server" under "rendezvous-server"; a
# line holding the full key still matches, since the search key is part of it.
verify_option() {
  local search="$1" expected="$2" toml
  if [ "$search" = "custom-rendezvous-server" ]; then
    search="rendezvous-server"
  fi
  toml=$(find_options_toml) || return 1
  grep -F -e "$search" -- "$toml" 2>/dev/null | grep -q -F -e "$expected" 2>/dev/null
}

verify_password() {
  local toml
  toml=$(find_password_toml) || return 1
  awk '
    /^[ \t]*password[ \t]*=/ {
      value = $0
      sub(/^[^=]*=[ \t]*/, "", value)
      if (value != "" && value != "\"\"") found = 1
    }
    END { exit (found ? 0 : 1) }
  ' "$toml" 2>/dev/null
}

# Step 1: install the client from the image.
if [ -f "$RD_BIN" ]; then
  emit 1 success "RustDesk já estava instalado"
else
  emit 1 running "Montando imagem DMG"
  if [ ! -d "$MOUNT_POINT" ]; then
    mkdir -p "$MOUNT_POINT"
  fi
  if ! hdiutil attach "$DMG_PATH" -nobrowse -mountpoint "$MOUNT_POINT"; then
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
    emit 1 error "Nenhum .app encontrado no DMG"
    exit 1
  fi
  emit 1 running "Copiando $APP_NAME para /Applications"
  rm -rf "/Applications/$APP_NAME"
  if ! cp -R "$MOUNT_POINT/$APP_NAME" /Applications/; then
    hdiutil detach "$MOUNT_POINT" -force
    emit 1 error "Falha ao copiar para /Applications"
    exit 1
  fi
  hdiutil detach "$MOUNT_POINT" -force
  xattr -rd com.apple.quarantine "/Applications/$APP_NAME" 2>/dev/null
  # Without this, "open -a" run as the user can fail.
  chown -R "$ORIGINAL_USER:staff" "/Applications/$APP_NAME" 2>/dev/null
  emit 1 success "RustDesk instalado em /Applications/$APP_NAME"
fi
if [ ! -f "$RD_BIN" ]; then
  emit 1 error "Binário RustDesk não localizado após instalação"
  exit 1
fi

# Step 2: server options, each judged by what the client stored.
emit 2 running "Aplicando opções de servidor"
CONFIG_FAILS=0
for OPTION in "custom-rendezvous-server=$RD_SERVER" "relay-server=$RD_SERVER" \
              "api-server=$API_BASE" "key=$RD_KEY" "approve-mode=password"; do
  KEY=${OPTION%%=*}
  VAL=${OPTION#*=}
  emit 2 running "Configurando $KEY"
  OPTION_OK=0
  attempt=1
  while [ "$attempt" -le 3 ]; do
    echo "[opt] $KEY = $VAL (tentativa $attempt)"
    as_user "$RD_BIN" --option "$KEY" "$VAL"
    sleep 1
    if verify_option "$KEY" "$VAL"; then
      echo "[opt] $KEY verificada"
      OPTION_OK=1
      break
    fi
    sleep 2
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

# Step 3: start the client as the user and wait for its process.
emit 3 running "Encerrando instâncias anteriores"
as_user pkill -x RustDesk 2>/dev/null
sleep 2
emit 3 running "Abrindo RustDesk"
as_user open -a /Applications/RustDesk.app
sleep 3
SERVICE_OK=0
i=1
while [ "$i" -le 20 ]; do
  if pgrep -x RustDesk >/dev/null 2>&1; then
    SERVICE_OK=1
    echo "[svc] RustDesk vivo após ${i}s"
    break
  fi
  sleep 1
  i=$((i + 1))
done
if [ "$SERVICE_OK" -eq 1 ]; then
  emit 3 success "RustDesk ativo"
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
# The client's service must wake and finish its exchange with the relay
# before it answers the password and ID requests; both fail silently before.
sleep 4

# Step 4: the permanent password, judged only by the client's password file.
emit 4 running "Definindo senha permanente"
PASS_OK=0
attempt=1
while [ "$attempt" -le 5 ]; do
  echo "[pass] tentativa $attempt"
  as_user "$RD_BIN" --password "$MACHINE_PASS"
  sleep 2
  if verify_password; then
    PASS_OK=1
    echo "[pass] senha persistida em $(find_password_toml)"
    break
  fi
  sleep 3
  attempt=$((attempt + 1))
done
if [ "$PASS_OK" -eq 1 ]; then
  emit 4 success "Senha definida"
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
i=1
while [ "$i" -le 20 ]; do
  ANSWER=$(as_user "$RD_BIN" --get-id 2>/dev/null | tr -d '[:space:]')
  if [ -n "$ANSWER" ] && [ "$ANSWER" != "0" ]; then
    RD_ID="$ANSWER"
    echo "[id] obtido na tentativa ${i}: $RD_ID"
    break
  fi
  sleep 3
  i=$((i + 1))
done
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
