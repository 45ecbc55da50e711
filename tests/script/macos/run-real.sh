#!/bin/bash
# The elevated install script against the real system of a Mac. It renders the
# script with the installer's own code, builds a real disk image (hdiutil)
# holding the simulated client, runs the script as root under /bin/bash, as
# the administrator prompt would, with the real stat, dscl, launchctl, sudo,
# open, xattr and chown, and checks what it left: the exit status, the progress
# lines, the ID file, the installer log, the client's files and their owners.
#
# It installs into /Applications and into the console user's Library, and
# removes what it installed when it ends: run it only on a machine that can be
# thrown away (a CI runner), as the user logged in at the console, with sudo
# that asks for no password. It refuses to start when RustDesk.app or the
# client's settings are already there.
#
# Usage: run-real.sh RENDER_TOOL CLIENT_DIR [CASE...]
#   RENDER_TOOL  the render_script program of the build
#   CLIENT_DIR   the simulated client (devkit/simmac/client)
#   CASE         attach_fails, fresh_install, client_faults (default: all three, in this order)
# Environment: CC (the C compiler for the client's executable; default cc).
#
# Inside the simulated Mac on Linux (devkit/simmac/run-in-mac, as root) the
# simulated tools stand in for the real ones and the image is the simulated
# kind (a tar archive); everything else is the same.
set -u

RENDER="${1:?usage: run-real.sh RENDER_TOOL CLIENT_DIR [CASE...]}"
CLIENT_DIR="${2:?usage: run-real.sh RENDER_TOOL CLIENT_DIR [CASE...]}"
shift 2
here="$(cd "$(dirname "$0")" && pwd)"

ID=415926535
PASS=Xk42mPq7Rt9wZa3B
SERVER=rd.example.net
KEY=QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo0NTY3ODk=
API=https://catalogo.example.net
APP=/Applications/RustDesk.app
LOG_FILE=/tmp/quorvane_installer.log
failures=0

simulated=0
[ -d /.simmac/control ] && simulated=1

say() { printf '%s\n' "$*"; }
die() { say "run-real: $*" >&2; exit 2; }

as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"; else sudo -n "$@"; fi
}

# ---- the machine --------------------------------------------------------------

USER_NAME=$(stat -f%Su /dev/console 2>/dev/null)
case "$USER_NAME" in
  ""|root) die "no user other than root at the console" ;;
esac
if [ "$simulated" = 0 ] && [ "$USER_NAME" != "$(id -un)" ]; then
  die "run me as the console user ($USER_NAME), not as $(id -un)"
fi
USER_UID=$(id -u "$USER_NAME") || die "no uid for $USER_NAME"
USER_HOME=$(dscl . -read "/Users/$USER_NAME" NFSHomeDirectory 2>/dev/null | awk '{print $2}')
[ -n "$USER_HOME" ] || die "no home folder for $USER_NAME"
PREFS="$USER_HOME/Library/Preferences/com.carriez.RustDesk"
APP_SUPPORT="$USER_HOME/Library/Application Support/RustDesk"
# The client runs as the console user; the simulated sudo stays root.
if [ "$simulated" = 1 ]; then CLIENT_OWNER=root; else CLIENT_OWNER="$USER_NAME"; fi
# The administrator prompt runs its command with the system's tools only; in
# the simulated Mac the simulated tools come first.
if [ "$simulated" = 1 ]; then SCRIPT_PATH="$PATH"; else SCRIPT_PATH=/usr/bin:/bin:/usr/sbin:/sbin; fi

for existing in "$APP" "$PREFS" "$APP_SUPPORT"; do
  [ -e "$existing" ] && die "$existing exists; this run would replace it and remove it at the end"
done
as_root true || die "sudo must work without a password"

work=$(mktemp -d /tmp/quorvane_real.XXXXXX) || die "no work folder"
control="$work/control"
mkdir -p "$control/faults" "$control/state"
printf '%s' "$ID" >"$control/client-id"

stop_client() {
  as_root pkill -x RustDesk 2>/dev/null
  sleep 1
}

cleanup() {
  stop_client
  as_root rm -rf "$APP" "$PREFS" "$APP_SUPPORT" "$LOG_FILE"
  # An image the script could not detach (it detaches on every path it knows).
  local folder
  if [ "$simulated" = 0 ]; then
    for folder in "$work"/run.*/mount "$work/check-mount"; do
      [ -d "$folder" ] && as_root hdiutil detach "$folder" -force >/dev/null 2>&1
    done
  fi
  as_root rm -rf "$work"
}
trap cleanup EXIT

# ---- the client bundle and its image ------------------------------------------

# replace_line FILE OLD NEW: OLD must be a whole line of FILE.
replace_line() {
  local file="$1" old="$2" new="$3" line found=0
  while IFS= read -r line || [ -n "$line" ]; do
    if [ "$line" = "$old" ]; then
      printf '%s\n' "$new"
      found=1
    else
      printf '%s\n' "$line"
    fi
  done <"$file" >"$file.new"
  mv "$file.new" "$file"
  [ "$found" = 1 ] || die "the simulated client no longer has the line: $old"
}

# The simulated client, made to run on a Mac: its executable is a small
# program that runs the client script (see client_launcher.c); the script
# takes its helpers from client-common.sh instead of /.simmac, and tells
# whether the client runs from its pid alone (a Mac has no /proc).
make_bundle() {
  local bundle="$1" resources="$1/Contents/Resources"
  mkdir -p "$bundle/Contents/MacOS" "$resources" || return 1
  cp "$CLIENT_DIR/Info.plist" "$bundle/Contents/Info.plist" || return 1
  "${CC:-cc}" -O2 -o "$bundle/Contents/MacOS/RustDesk" "$here/client_launcher.c" || return 1
  cp "$CLIENT_DIR/RustDesk" "$resources/client.sh" || return 1
  # shellcheck disable=SC2016  # lines of the client, compared literally
  replace_line "$resources/client.sh" '. /.simmac/bin/simmac-common' '. "${0%/*}/simmac-common"'
  # shellcheck disable=SC2016
  replace_line "$resources/client.sh" '  [ -n "$pid" ] && [ "$(sim_read "/proc/$pid/comm")" = RustDesk ]' \
    '  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null'
  cp "$here/client-common.sh" "$resources/simmac-common" || return 1
  printf '%s\n' "$control" >"$resources/control-folder"
  if [ "$simulated" = 0 ]; then
    codesign --force --sign - "$bundle" || return 1
  fi
}

# make_image FOLDER IMAGE: a disk image holding FOLDER's content at its top.
make_image() {
  if [ "$simulated" = 1 ]; then
    tar -cf "$2" -C "$1" .
    return
  fi
  # hdiutil create sometimes fails at once with "Resource busy" on CI runners.
  local attempt
  for attempt in 1 2 3 4 5; do
    if hdiutil create -quiet -volname RustDesk -srcfolder "$1" -format UDZO -ov "$2"; then
      return 0
    fi
    say "hdiutil create failed (attempt $attempt)"
    sleep 3
  done
  return 1
}

stage="$work/stage"
make_bundle "$stage/RustDesk.app" || die "cannot build the client bundle"
quarantine_checked=0
if [ "$simulated" = 0 ]; then
  # As if downloaded: the script must remove the attribute before opening it.
  xattr -w com.apple.quarantine "0081;00000000;Safari;" "$stage/RustDesk.app" || die "cannot set the quarantine attribute"
fi
IMAGE="$work/RustDesk.dmg"
make_image "$stage" "$IMAGE" || die "cannot make the disk image"
if [ "$simulated" = 0 ]; then
  # Whether the attribute survived into the image decides whether its
  # removal can be checked.
  mkdir "$work/check-mount"
  hdiutil attach "$IMAGE" -nobrowse -readonly -mountpoint "$work/check-mount" >/dev/null || die "cannot attach $IMAGE"
  if xattr -p com.apple.quarantine "$work/check-mount/RustDesk.app" >/dev/null 2>&1; then
    quarantine_checked=1
  else
    say "note: the image does not carry the quarantine attribute; its removal is not checked"
  fi
  hdiutil detach "$work/check-mount" -force >/dev/null || die "cannot detach $work/check-mount"
fi

# ---- one installation ---------------------------------------------------------

# run_script IMAGE: prepares what the installer prepares, renders the script
# and runs it as root; sets status and the paths below.
run_script() {
  run=$(mktemp -d "$work/run.XXXXXX") || die "no run folder"
  progress="$run/progress" rdid="$run/rdid" mount="$run/mount" script="$run/script.sh"
  cp "$1" "$run/image.dmg" && chmod 0600 "$run/image.dmg"
  : >"$progress" && : >"$rdid" && chmod 0666 "$progress" "$rdid"
  mkdir -m 0700 "$mount"
  as_root rm -f "$LOG_FILE"
  "$RENDER" "$script" "$run/image.dmg" "$progress" "$rdid" "$mount" "$PASS" \
    "server=$SERVER" "key=$KEY" "api=$API" "log=$LOG_FILE" "bin=$APP/Contents/MacOS/RustDesk" ||
    die "cannot render the script"
  : >"$control/events.log"
  local start=$SECONDS
  as_root env PATH="$SCRIPT_PATH" /bin/bash "$script" >"$run/out" 2>"$run/err"
  status=$?
  say "the script ended with status $status after $((SECONDS - start)) s"
  as_root cat "$LOG_FILE" >"$run/log" 2>/dev/null
}

# ---- checks -------------------------------------------------------------------

fail() {
  say "FAIL: $*"
  failures=$((failures + 1))
}

expect_status() {
  [ "$status" = "$1" ] || fail "exit status $status, expected $1"
}

# expect_text FILE: the file's content equals standard input exactly.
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

expect_count() {  # FILE REGEX COUNT
  local n
  n=$(grep -cE -- "$2" "$1" 2>/dev/null)
  [ "$n" = "$3" ] || fail "/$2/ appears $n times in $1, expected $3"
}

expect_owner() {  # PATH USER[:GROUP]
  local owner
  owner=$(as_root ls -ld "$1" 2>/dev/null | awk '{print $3 ":" $4}')
  case "$2" in
    *:*) [ "$owner" = "$2" ] || fail "$1 is owned by $owner, expected $2" ;;
    *) [ "${owner%%:*}" = "$2" ] || fail "$1 is owned by ${owner%%:*}, expected $2" ;;
  esac
}

sha256_of() {
  if command -v sha256sum >/dev/null 2>&1; then sha256sum; else shasum -a 256; fi | cut -d' ' -f1
}

progress_steps2to5() {  # STEP2_OUTCOME STEP4_OUTCOME: the two lines that differ between runs
  printf '%s\n' "2|running|Aplicando opções de servidor" \
    "2|running|Configurando custom-rendezvous-server" "2|running|Configurando relay-server" \
    "2|running|Configurando api-server" "2|running|Configurando key" "2|running|Configurando approve-mode" \
    "$1" \
    "3|running|Encerrando instâncias anteriores" "3|running|Abrindo RustDesk" "3|success|RustDesk ativo" \
    "4|running|Definindo senha permanente" "$2" \
    "5|running|Aguardando ID do RustDesk" "5|running|ID obtido: $ID — aguardando registro na API"
}

report() {  # CASE
  if [ "$failures" -ne 0 ]; then
    say "--- progress:"; cat "$progress" 2>/dev/null
    say "--- log:"; cat "$run/log" 2>/dev/null
    say "--- script output:"; cat "$run/out" "$run/err" 2>/dev/null
    say "--- client events:"; cat "$control/events.log" 2>/dev/null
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
  printf '%s\n' "1|running|Montando imagem DMG" "1|error|Falha ao montar DMG" | expect_text "$progress"
  expect_text "$rdid" </dev/null
  expect_line "$run/log" "\[bash\] target user: $USER_NAME \(uid $USER_UID, home $USER_HOME\)"
  expect_no_line "$run/log" "step 2|installer script end"
  [ ! -e "$APP" ] || fail "$APP exists after a failed attach"
  [ -z "$(ls -A "$mount")" ] || fail "the mount folder is not empty"
}

case_fresh_install() {
  run_script "$IMAGE"
  expect_status 0
  { printf '%s\n' "1|running|Montando imagem DMG" "1|running|Copiando RustDesk.app para /Applications" \
      "1|success|RustDesk instalado em $APP"
    progress_steps2to5 "2|success|Todas as opções configuradas" "4|success|Senha definida"
  } | expect_text "$progress"
  printf '%s' "$ID" | expect_text "$rdid"
  [ "$(wc -c <"$rdid" | tr -d ' ')" = "${#ID}" ] || fail "the ID file holds more than the ID"

  local log="$run/log"
  expect_line "$log" "===== .* installer script start \(pid [0-9]+\) ====="
  expect_line "$log" "\[bash\] running as root \(uid 0\)"
  expect_line "$log" "\[bash\] target user: $USER_NAME \(uid $USER_UID, home $USER_HOME\)"
  expect_line "$log" "\[[0-2][0-9]:[0-5][0-9]:[0-5][0-9]\] step 1 \[running\]: Montando imagem DMG"
  expect_line "$log" "\[opt\] key = $KEY \(tentativa 1\)"
  expect_line "$log" "\[svc\] RustDesk vivo após [0-9]+s"
  expect_line "$log" "\[pass\] senha persistida em $PREFS/RustDesk.toml"
  expect_line "$log" "\[id\] obtido na tentativa 1: $ID"
  expect_line "$log" "===== .* installer script end \(svc=1 pass=1 id='$ID'\) ====="
  expect_no_line "$log" "$PASS"
  [ -s "$run/err" ] && fail "the script wrote to the administrator prompt: $(cat "$run/err")"

  # The client got every option whole, the key's trailing "=" included, and
  # the hash of the password with its salt.
  local options="$PREFS/RustDesk2.toml" passwords="$PREFS/RustDesk.toml" salt
  expect_line "$options" "rendezvous-server = '$SERVER'"
  expect_line "$options" "relay-server = '$SERVER'"
  expect_line "$options" "api-server = '$API'"
  expect_line "$options" "key = '$KEY'"
  expect_line "$options" "approve-mode = 'password'"
  salt=$(sed -n "s/^salt = '\(.*\)'\$/\1/p" "$passwords")
  [ -n "$salt" ] || fail "no salt in $passwords"
  expect_line "$passwords" "password = '$(printf '%s%s' "$PASS" "$salt" | sha256_of)'"
  expect_owner "$options" "$CLIENT_OWNER"
  expect_owner "$passwords" "$CLIENT_OWNER"

  # Copied from the image, given to the user, opened through the launch
  # system, image detached.
  expect_owner "$APP" "$USER_NAME:staff"
  expect_owner "$APP/Contents/MacOS/RustDesk" "$USER_NAME:staff"
  expect_owner "$APP/Contents/Resources/client.sh" "$USER_NAME:staff"
  if [ "$quarantine_checked" = 1 ] && xattr -p com.apple.quarantine "$APP" >/dev/null 2>&1; then
    fail "$APP still carries the quarantine attribute"
  fi
  expect_count "$control/events.log" "client started \(pid [0-9]+\)" 1
  [ -z "$(ls -A "$mount")" ] || fail "the image is still attached at $mount"
}

case_client_faults() {
  # The client stays installed from the case before; its settings go, and it
  # now never stores approve-mode nor any password.
  [ -x "$APP/Contents/MacOS/RustDesk" ] || die "client_faults needs the client that fresh_install leaves"
  stop_client
  as_root rm -rf "$PREFS" "$APP_SUPPORT"
  printf 'approve-mode' >"$control/faults/option-never-sticks"
  : >"$control/faults/password-never-persists"
  run_script "$IMAGE"
  rm -f "$control/faults/"*
  expect_status 0
  { echo "1|success|RustDesk já estava instalado"
    progress_steps2to5 "2|warning|1 opção(ões) falharam" \
      "4|error|Senha não persistiu em $PREFS/RustDesk.toml após 5 tentativas"
  } | expect_text "$progress"
  printf '%s' "$ID" | expect_text "$rdid"
  expect_count "$run/log" "^\[opt\] approve-mode = password \(tentativa [123]\)$" 3
  expect_line "$run/log" "\[opt\] approve-mode falhou após 3 tentativas \(toml=$PREFS/RustDesk2.toml\)"
  expect_count "$run/log" "^\[pass\] tentativa [1-5]$" 5
  expect_line "$run/log" "===== .* installer script end \(svc=1 pass=0 id='$ID'\) ====="
  expect_no_line "$PREFS/RustDesk.toml" "^password"
}

[ "$#" -eq 0 ] && set -- attach_fails fresh_install client_faults
for name in "$@"; do
  declare -F "case_$name" >/dev/null || die "no such case: $name"
done
for name in "$@"; do
  say "== $name"
  "case_$name"
  report "$name"
done
