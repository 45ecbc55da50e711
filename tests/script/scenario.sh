#!/bin/bash
# Runs inside the simulated Mac: prepares the files the installer prepares,
# renders the script with the installer's own code, runs it through the
# simulated administrator prompt, and copies what it left into OUT.
# Environment: RENDER (render_script, which honours TEST_TEMPLATE), IMAGE
# (the client image), OUT, and
# optionally NAME_TAG (put into the folders' names), PASSWORD, SETTINGS
# (NAME=VALUE words for render_script, one per line), SETUP (shell code
# run once the files exist and the statement is made, with $PRIVATE, $DMG,
# $SCRIPT, $ROOT_DIR)
# and SECOND_PASSWORD: when set, a second installation follows the first on
# the same Mac, with that password and files of its own; OUT/first then
# holds what the first one left.
set -u
tag="${NAME_TAG:-}"
settings=()
while IFS= read -r word; do
  [ -n "$word" ] && settings+=("$word")
done <<<"${SETTINGS:-}"

copy_out() {  # PATH DIR NAME: a regular file is copied; a link is described
  if [ -L "$1" ]; then
    printf 'link to %s\n' "$(readlink "$1")" >"$2/$3.link"
  elif [ -f "$1" ]; then
    cp "$1" "$2/$3"
  fi
}

# A name no other run uses: 16 hexadecimal digits, as the installer's token.
token() { od -An -N8 -tx1 /dev/urandom | tr -d ' \n'; }

install_once() {  # OUT PASSWORD SETUP
  local out="$1"
  mkdir -p "$out"
  # The installer's private folder (the account's temporary folder on a Mac)
  # with the image and the script; root's folder is named, not made.
  mkdir -p "$HOME/.cache" && chmod 0700 "$HOME/.cache"
  PRIVATE=$(mktemp -d "$HOME/.cache/quorvane.${tag}XXXXXX")
  DMG="$PRIVATE/client.dmg"
  cp "$IMAGE" "$DMG" && chmod 0600 "$DMG"
  IMAGE_SHA256=$(sha256sum "$IMAGE" | cut -d' ' -f1)
  ROOT_DIR="/private/var/run/quorvane.${tag}$(token)"
  SCRIPT="$PRIVATE/install.sh"
  # A stand-in for the installer's process: root's folder goes once it ends.
  tail -f /dev/null &
  installer=$!
  "$RENDER" "$SCRIPT" "$ROOT_DIR" "$DMG" "$IMAGE_SHA256" "$2" "installer_pid=$installer" \
    "${settings[@]+"${settings[@]}"}" || exit 1
  cp "$SCRIPT" "$out/script.sh"
  # The statement the installer gives osascript, made by its own code; SETUP
  # may change what root will read after it was taken.
  statement=$("$RENDER" --statement "$ROOT_DIR" "$SCRIPT") || exit 1
  if [ -n "$3" ]; then
    eval "$3"
  fi
  osascript -e "$statement" >"$out/osascript.out" 2>"$out/osascript.err"
  echo "$?" >"$out/osascript.status"

  copy_out "$ROOT_DIR/progress" "$out" progress
  copy_out "$ROOT_DIR/rdid" "$out" rdid
  copy_out "$ROOT_DIR/install.log" "$out" log
  (cd "$ROOT_DIR" 2>/dev/null && stat -c '%a %U %n' . progress rdid install.log) >"$out/modes" 2>/dev/null
  if [ -d "$ROOT_DIR/mount" ]; then ls -A "$ROOT_DIR/mount" >"$out/mount-content" 2>&1; else echo "(removed)" >"$out/mount-content"; fi
  if mountpoint -q "$ROOT_DIR/mount" 2>/dev/null; then echo mounted >"$out/mount-state"; else echo detached >"$out/mount-state"; fi
  if [ -e "$ROOT_DIR/client.dmg" ]; then echo present >"$out/image-copy"; else echo "(removed)" >"$out/image-copy"; fi
  # Neither copy of the script, which holds the machine password, is left.
  for copy in "$SCRIPT" "$ROOT_DIR/install.sh"; do
    if [ -e "$copy" ]; then echo "left: $copy"; fi
  done >"$out/script-copies"
  ls -A "$ROOT_DIR" >"$out/root-folder" 2>&1
  printf '%s\n' "$ROOT_DIR/mount" >"$out/mount-path"
  # The installer ends: within a few of root's pauses its folder is gone.
  kill "$installer" 2>/dev/null
  wait "$installer" 2>/dev/null
  local tries=0
  while [ -e "$ROOT_DIR" ] && [ "$tries" -lt 60 ]; do
    /.simmac/real/sleep 0.1 2>/dev/null || /bin/sleep 0.1
    tries=$((tries + 1))
  done
  if [ -e "$ROOT_DIR" ]; then echo "still there" >"$out/root-folder-after"; else echo removed >"$out/root-folder-after"; fi
  printf '%s\n' "$ROOT_DIR" >"$out/root-path"
}

if [ -n "${SECOND_PASSWORD:-}" ]; then
  install_once "$OUT/first" "${PASSWORD:-Abc123xyz0Def456}" "${SETUP:-}"
  install_once "$OUT" "$SECOND_PASSWORD" ""
else
  install_once "$OUT" "${PASSWORD:-Abc123xyz0Def456}" "${SETUP:-}"
fi
exit 0
