#!/bin/bash
# Runs inside the simulated Mac: prepares the files the installer prepares,
# renders the script with the installer's own code, runs it through the
# simulated administrator prompt, and copies what it left into OUT.
# Environment: RENDER (render_script), IMAGE (the client image), OUT, and
# optionally NAME_TAG (put into the temporary names), PASSWORD, SETTINGS
# (NAME=VALUE words for render_script, one per line), SETUP (shell code
# run once the files exist, with $LOG_FILE, $PROGRESS, $RDID, $MOUNT, $DMG)
# and SECOND_PASSWORD: when set, a second installation follows the first on
# the same Mac, with that password and files of its own; OUT/first then
# holds what the first one left.
set -u
LOG_FILE=/tmp/quorvane_installer.log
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

install_once() {  # OUT PASSWORD SETUP
  local out="$1"
  mkdir -p "$out"
  DMG=$(mktemp --suffix=.dmg "/tmp/quorvane_rustdesk_${tag}XXXXXX")
  cp "$IMAGE" "$DMG" && chmod 0600 "$DMG"
  PROGRESS=$(mktemp --suffix=.log "/tmp/quorvane_progress_${tag}XXXXXX")
  RDID=$(mktemp --suffix=.txt "/tmp/quorvane_rdid_${tag}XXXXXX")
  chmod 0666 "$RDID"
  MOUNT=$(mktemp -d "/tmp/quorvane_mount_${tag}XXXXXX")
  # The script file keeps a plain name: its path goes into the statement unquoted.
  SCRIPT=$(mktemp --suffix=.sh /tmp/quorvane_install_XXXXXX)
  if [ -n "$3" ]; then
    eval "$3"
  fi
  "$RENDER" "$SCRIPT" "$DMG" "$PROGRESS" "$RDID" "$MOUNT" "$2" "${settings[@]+"${settings[@]}"}" || exit 1
  cp "$SCRIPT" "$out/script.sh"

  # The statement the installer gives osascript, made by its own code.
  statement=$("$RENDER" --statement "$SCRIPT") || exit 1
  osascript -e "$statement" >"$out/osascript.out" 2>"$out/osascript.err"
  echo "$?" >"$out/osascript.status"

  copy_out "$PROGRESS" "$out" progress
  copy_out "$RDID" "$out" rdid
  copy_out "$LOG_FILE" "$out" log
  for own in "$LOG_FILE".*; do
    [ -f "$own" ] && cp "$own" "$out/own-log"
  done
  stat -c '%a' "$PROGRESS" "$RDID" "$LOG_FILE" >"$out/modes" 2>/dev/null
  if [ -d "$MOUNT" ]; then ls -A "$MOUNT" >"$out/mount-content" 2>&1; else echo "(removed)" >"$out/mount-content"; fi
  if mountpoint -q "$MOUNT" 2>/dev/null; then echo mounted >"$out/mount-state"; else echo detached >"$out/mount-state"; fi
  if [ -e "$DMG" ]; then echo present >"$out/image-copy"; else echo "(removed)" >"$out/image-copy"; fi
  printf '%s\n' "$MOUNT" >"$out/mount-path"
}

if [ -n "${SECOND_PASSWORD:-}" ]; then
  install_once "$OUT/first" "${PASSWORD:-Abc123xyz0Def456}" "${SETUP:-}"
  : >"$LOG_FILE"  # the installer starts each run with an empty log
  install_once "$OUT" "$SECOND_PASSWORD" ""
else
  install_once "$OUT" "${PASSWORD:-Abc123xyz0Def456}" "${SETUP:-}"
fi
exit 0
