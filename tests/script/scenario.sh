#!/bin/bash
# Runs inside the simulated Mac: prepares the files the installer prepares,
# renders the script with the installer's own code, runs it through the
# simulated administrator prompt, and copies what it left into OUT.
# Environment: RENDER (render_script), IMAGE (the client image), OUT, and
# optionally NAME_TAG (put into the temporary names), PASSWORD, SETTINGS
# (NAME=VALUE words for render_script, one per line) and SETUP (shell code
# run once the files exist, with $LOG_FILE, $PROGRESS, $RDID, $MOUNT, $DMG).
set -u
mkdir -p "$OUT"
LOG_FILE=/tmp/quorvane_installer.log
tag="${NAME_TAG:-}"
DMG=$(mktemp --suffix=.dmg "/tmp/quorvane_rustdesk_${tag}XXXXXX")
cp "$IMAGE" "$DMG" && chmod 0600 "$DMG"
PROGRESS=$(mktemp --suffix=.log "/tmp/quorvane_progress_${tag}XXXXXX")
RDID=$(mktemp --suffix=.txt "/tmp/quorvane_rdid_${tag}XXXXXX")
chmod 0666 "$RDID"
MOUNT=$(mktemp -d "/tmp/quorvane_mount_${tag}XXXXXX")
# The script file keeps a plain name: its path goes into the statement unquoted.
SCRIPT=$(mktemp --suffix=.sh /tmp/quorvane_install_XXXXXX)
if [ -n "${SETUP:-}" ]; then
  eval "$SETUP"
fi
settings=()
while IFS= read -r word; do
  [ -n "$word" ] && settings+=("$word")
done <<<"${SETTINGS:-}"
"$RENDER" "$SCRIPT" "$DMG" "$PROGRESS" "$RDID" "$MOUNT" "${PASSWORD:-Abc123xyz0Def456}" "${settings[@]+"${settings[@]}"}" || exit 1
cp "$SCRIPT" "$OUT/script.sh"

# The statement the installer gives osascript, made by its own code.
statement=$("$RENDER" --statement "$SCRIPT") || exit 1
osascript -e "$statement" >"$OUT/osascript.out" 2>"$OUT/osascript.err"
echo "$?" >"$OUT/osascript.status"

copy_out() {  # PATH NAME: a regular file is copied; a link is described
  if [ -L "$1" ]; then
    printf 'link to %s\n' "$(readlink "$1")" >"$OUT/$2.link"
  elif [ -f "$1" ]; then
    cp "$1" "$OUT/$2"
  fi
}
copy_out "$PROGRESS" progress
copy_out "$RDID" rdid
copy_out "$LOG_FILE" log
for own in "$LOG_FILE".*; do
  [ -f "$own" ] && cp "$own" "$OUT/own-log"
done
stat -c '%a' "$PROGRESS" "$RDID" "$LOG_FILE" >"$OUT/modes" 2>/dev/null
if [ -d "$MOUNT" ]; then ls -A "$MOUNT" >"$OUT/mount-content" 2>&1; else echo "(removed)" >"$OUT/mount-content"; fi
if mountpoint -q "$MOUNT" 2>/dev/null; then echo mounted >"$OUT/mount-state"; else echo detached >"$OUT/mount-state"; fi
if [ -e "$DMG" ]; then echo present >"$OUT/image-copy"; else echo "(removed)" >"$OUT/image-copy"; fi
printf '%s\n' "$MOUNT" >"$OUT/mount-path"
exit 0
