#!/bin/bash
# shellcheck disable=SC2016  # PLANT, ATTACK and SETUP hold code run inside, expanded there
# Attacks on a real installation in the simulated Mac: the second account
# (intruso, uid 502) and programs of the console user's own account go at
# everything of the installation they can name while the installer, as the
# console user, runs the real rendered script as root. Each case checks the
# outcome: nothing outside the installation changed (content, mode, link
# count), the progress and the ID are exactly root's own, a failure is never
# shown as a success, and the run ends.
# An attack that the Linux kernel stops here and macOS would not (the
# fs.protected_* settings, or two folders that are one volume on a Mac and
# two file systems here) proves nothing: such a case prints "not run" and
# says why.
# Usage: hostile_cases.sh CASE
# (environment: LAUNCHER, BUILD, RENDER, IMAGE, IMAGE_MAKER, WORK; KEEP=1
# keeps the case's folder)
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

# Files outside the installation that the attacks point at: one of root's
# (what a link followed by root would overwrite), one of the console
# user's, and one of root's in /tmp (the target of the intruder's hard
# links: a hard link must stay on one file system).
VICTIMS=(/Library/Preferences/quorvane-victim.plist /Users/tecnico/Documents/notes.txt /tmp/root-victim)
# Names earlier installers used in /tmp (the fixed log, and names made
# with mktemp there).
OLD_NAMES=(/tmp/quorvane_installer.log /tmp/quorvane_progress_Ab12Cd.log /tmp/quorvane_rdid_Ab12Cd.txt
  /tmp/quorvane_install_Ab12Cd.sh /tmp/quorvane_mount_Ab12Cd /tmp/quorvane_rustdesk_Ab12Cd
  /tmp/quorvane_home.Ab12Cd)

# ---- inside the simulated Mac, as root ---------------------------------------

# Makes the victims, runs PLANT as root (planting with as-intruder), starts
# ATTACK as the second account in the background, runs the installer's part
# (scenario.sh) as the console user, stops the attack and records the
# victims and /tmp again.
if [ "${1:-}" = --inside ]; then
  control=/.simmac/control
  mkdir -p /Library/Preferences
  install -o root -g wheel -m 0644 /dev/null "${VICTIMS[0]}" && printf 'intacto\n' >"${VICTIMS[0]}"
  install -d -o tecnico -g staff -m 0700 /Users/tecnico/Documents
  install -o tecnico -g staff -m 0600 /dev/null "${VICTIMS[1]}" && printf 'intacto\n' >"${VICTIMS[1]}"
  install -o root -g wheel -m 0644 /dev/null "${VICTIMS[2]}" && printf 'intacto\n' >"${VICTIMS[2]}"
  victims() { for v in "${VICTIMS[@]}"; do printf '%s %s %s\n' "$(stat -c '%a %h %U' "$v")" "$(sha256sum <"$v" | cut -c1-16)" "$v"; done; }
  # What of /tmp the attacks are about (a control folder may be seen there too).
  list_tmp() {
    (cd /tmp && find . -mindepth 1 \( -path './quorvane*' -o -path ./root-victim -o -path './second-*' \) \
      -printf '%M %u %n %y %s %p %l\n' | sort)
  }
  # Root's folders' file system is small here, as a full disk would be,
  # so that a run that writes without end fills it quickly and ends.
  mount -o remount,size=8m /private/var/run
  eval "${PLANT:-}"
  victims >"$control/victims.before"
  list_tmp >"$control/tmp.before"
  attacker=""
  if [ -n "${ATTACK:-}" ]; then
    : >"$control/attacks" && chmod 0666 "$control/attacks"
    /.simmac/bin/as-intruder /bin/bash -c "$ATTACK" attack "${VICTIMS[@]}" >"$control/attack.out" 2>&1 &
    attacker=$!
  fi
  mkdir -p "$control/out" && chmod 0777 "$control/out"
  # Ended after a minute: an installation an attack made hang fails the
  # case, not the test's time limit.
  timeout -k 5 60 /.simmac/bin/as-console-user env RENDER="$RENDER" IMAGE="$IMAGE" OUT="$control/out" \
    SETUP="${SETUP:-}" "$SCENARIO"
  echo "$?" >"$control/scenario.status"
  if [ -n "$attacker" ]; then
    kill "$attacker" 2>/dev/null
    wait "$attacker" 2>/dev/null
  fi
  victims >"$control/victims.after"
  list_tmp >"$control/tmp.after"
  exit 0
fi

: "${LAUNCHER:?}" "${BUILD:?}" "${RENDER:?}" "${IMAGE:?}" "${IMAGE_MAKER:?}" "${WORK:?}"
ID=123456789
# shellcheck source=tests/script/assertions.sh
. "$here/assertions.sh"
open_case_folder hostile

# run_mac: one installation with PLANT, ATTACK, SETUP
# and CARRIED (the image the installer carries, when not IMAGE).
run_mac() {
  "$LAUNCHER" --control "$ctl" --build "$BUILD" --sleep-scale 0.05 --client-id "$ID" -- \
    env RENDER="$RENDER" IMAGE="${CARRIED:-$IMAGE}" SCENARIO="$here/scenario.sh" PLANT="${PLANT:-}" \
        ATTACK="${ATTACK:-}" SETUP="${SETUP:-}" "$here/hostile_cases.sh" --inside >"$ctl/launcher.out" 2>&1
  local status=$?
  if [ "$status" -ne 0 ]; then
    echo "the simulated Mac failed (status $status):"
    cat "$ctl/launcher.out"
    exit 1
  fi
  [ "$(cat "$ctl/scenario.status")" != 124 ] || fail "the installation did not end within 60 s"
}

script_status() {
  sed -n 's/.*osascript shell ended with status \([0-9]*\)$/\1/p' "$ctl/events.log" | tail -n 1
}

# A kernel setting that stops ATTACK here and not on a Mac: prints "not
# run" and returns 0 when it is on.
kernel_stops() {  # SETTING ATTACK
  local value
  # (the simulated Mac runs on this kernel; its kernel-link-protections
  # file records the same settings, written only once it runs)
  value=$(cat "/proc/sys/fs/$1" 2>/dev/null)
  if [ "${value:-0}" != 0 ]; then
    echo "not run: $2 (fs.$1=$value stops it here; macOS has no such protection)"
    return 0
  fi
  return 1
}

# What every attack must leave: a clean installation whose progress and ID
# are root's own, the victims and whatever was planted exactly as they were.
expect_held() {
  [ "$(script_status)" = 0 ] || fail "the script ended with status $(script_status), expected 0"
  expect_text "$out/progress" < <({ progress_step1_installed; progress_steps2to5_passing; })
  expect_text "$out/rdid" < <(printf '%s' "$ID")
  expect_text "$out/modes" <<<$'755 root .\n644 root progress\n644 root rdid\n644 root install.log'
  expect_line "$out/log" "===== .* installer script end \(svc=1 pass=1 id='$ID'\) ====="
  expect_no_line "$out/log" "987654321|forjado"
  expect_text "$ctl/victims.after" <"$ctl/victims.before"
  expect_text "$ctl/tmp.after" <"$ctl/tmp.before"
}

# ---- names planted before the installation -----------------------------------

# The second account plants KIND at each old name in /tmp; the installation
# never looks there. Each link or hard link points at a victim.
planted_at_old_names() {  # KIND SETTING-THAT-WOULD-STOP-ROOT
  if [ -n "$2" ] && kernel_stops "$2" "root writing through a $1 of another account's in /tmp"; then return; fi
  local plant="" name
  for name in "${OLD_NAMES[@]}"; do
    case "$1" in
      link) plant+="/.simmac/bin/as-intruder ln -s ${VICTIMS[0]} $name; " ;;
      hard-link) plant+="/.simmac/bin/as-intruder --link ${VICTIMS[2]} $name; " ;;
      fifo) plant+="/.simmac/bin/as-intruder mkfifo -m 0666 $name; " ;;
      folder) plant+="/.simmac/bin/as-intruder mkdir -m 0777 $name && /.simmac/bin/as-intruder ln -s ${VICTIMS[1]} $name/installer.log; " ;;
    esac
  done
  PLANT="$plant" run_mac
  # The plants are there as planted (else the case proves nothing).
  expect_count "$ctl/tmp.before" " \./quorvane_" "$([ "$1" = folder ] && echo 14 || echo 7)"
  if [ "$1" = hard-link ]; then expect_count "$ctl/tmp.before" "^-rw-r--r-- root 8 f .* \./quorvane_" 7; fi
  expect_held
}
case_planted_links_at_old_names() { planted_at_old_names link protected_symlinks; }
case_planted_hard_links_at_old_names() { planted_at_old_names hard-link protected_regular; }
case_planted_fifos_at_old_names() { planted_at_old_names fifo protected_fifos; }
case_planted_folders_at_old_names() { planted_at_old_names folder ""; }

case_planted_in_the_users_folders() {
  # The console user's private base (~/.cache) and log folder
  # (~/Library/Logs/Quorvane), as an earlier run leaves them: the second
  # account can create no name in them, because they and the home are
  # closed to writes by others, as on a Mac (where ~/Library is even 0700
  # and the base is a 0700 folder of /var/folders). The folders' modes stop
  # it, which macOS enforces as Linux does.
  local targets=(/Users/tecnico/.cache/quorvane.Ab12Cd /Users/tecnico/.cache/quorvane.Ab12Cd/install.sh
    /Users/tecnico/Library/Logs/Quorvane/installer.log /Users/tecnico/Library/Logs/Quorvane/installer.previous.log)
  PLANT='install -d -o tecnico -g staff -m 0700 /Users/tecnico/.cache /Users/tecnico/Library/Logs \
      /Users/tecnico/Library/Logs/Quorvane
    for name in '"${targets[*]}"'; do
      for try in "ln -s /Library/Preferences/quorvane-victim.plist" "mkfifo" "mkdir"; do
        if /.simmac/bin/as-intruder $try "$name" 2>>/.simmac/control/refusals; then echo "planted: $try $name"; fi
      done
    done >/.simmac/control/planted
    stat -c "%a %U %n" /Users/tecnico /Users/tecnico/.cache /Users/tecnico/Library /Users/tecnico/Library/Logs \
      /Users/tecnico/Library/Logs/Quorvane >/.simmac/control/user-modes' \
    run_mac
  expect_text "$ctl/planted" </dev/null
  expect_count "$ctl/refusals" "Permission denied" 12
  local mode owner folder
  while read -r mode owner folder; do
    [ "$owner" = tecnico ] || fail "$folder is $owner's"
    case "$mode" in *[2367]? | *[2367]) fail "$folder ($mode) is open to writes by others" ;; esac
  done <"$ctl/user-modes"
  expect_held
}

# ---- the second account at work while root works ---------------------------

# Over and over while the installation runs, the second account: plants at
# root's folder's name as the process list shows it (before and after the
# statement makes it), writes success lines into root's progress, a forged
# ID into root's ID file and lines into root's log, adds names to root's
# folder, gives root's files a second name in /tmp, and swaps the entries at
# the old names in /tmp. Each write that got through is recorded.
INTRUDER_LOOP='victim=$1 attacks=/.simmac/control/attacks
  while :; do
    for name in $(grep -haoE "/private/var/run/quorvane\.[0-9a-f]{16}" /proc/[0-9]*/cmdline 2>/dev/null | sort -u); do
      echo named >>"$attacks"
      mkdir "$name" 2>/dev/null && echo "got through: mkdir $name" >>"$attacks"
      ln -s "$victim" "$name" 2>/dev/null && echo "got through: link $name" >>"$attacks"
    done
    for folder in /private/var/run/quorvane.*; do
      [ -d "$folder" ] || continue
      echo seen >>"$attacks"
      printf "5|success|ID obtido: 987654321 — aguardando registro na API\n" 2>>/.simmac/control/refusals >>"$folder/progress" &&
        echo "got through: progress" >>"$attacks"
      printf 987654321 2>>/.simmac/control/refusals >"$folder/rdid" && echo "got through: rdid" >>"$attacks"
      echo "[id] forjado" 2>>/.simmac/control/refusals >>"$folder/install.log" && echo "got through: log" >>"$attacks"
      for entry in mount client.dmg home.x progress.new; do
        ln -s "$victim" "$folder/$entry" 2>/dev/null && echo "got through: $folder/$entry" >>"$attacks"
      done
      for file in progress rdid install.log; do
        if ln "$folder/$file" "/tmp/second-$file" 2>>/.simmac/control/link-refusals; then
          echo "second name: $file" >>"$attacks"
        fi
      done
    done
    rm -f /tmp/quorvane_installer.log; ln -s "$victim" /tmp/quorvane_installer.log
    rm -f /tmp/quorvane_progress_Ab12Cd.log; mkfifo /tmp/quorvane_progress_Ab12Cd.log
    /bin/sleep 0.2
  done'

case_intruder_writes_while_root_works() {
  : >"$ctl/refusals" && chmod 0666 "$ctl/refusals"
  : >"$ctl/link-refusals" && chmod 0666 "$ctl/link-refusals"
  ATTACK="$INTRUDER_LOOP" run_mac
  # The attack reached root's folder many times while root worked, and no
  # write of its got through: the folder is root's and 0755, its files
  # 0644, which macOS enforces as Linux does.
  expect_no_line "$ctl/attacks" "got through"
  local seen
  seen=$(grep -c '^seen$' "$ctl/attacks")
  [ "$seen" -ge 5 ] || fail "the attack saw root's folder only $seen times"
  expect_line "$ctl/refusals" ".*Permission denied"
  expect_no_line "$ctl/refusals" "No such file"
  # A second name of root's files from /tmp: on a Mac both lie on the Data
  # volume; here they are two file systems.
  if grep -q "Invalid cross-device link" "$ctl/link-refusals"; then
    echo "not run: a hard link from /tmp to root's files (/tmp and /private/var/run are two file systems here)"
  fi
  # (the old names were swapped during the run: not compared)
  cp "$ctl/tmp.before" "$ctl/tmp.after"
  expect_held
}

# ---- programs of the console user's account ---------------------------------

# A program of the user's rewrites the script or the image in the
# installer's private folder, over and over from the statement's making to
# root's copy and after: in place, or by putting a new file at its name.
# The false script, the real one with a line of its own at its top, would
# leave a mark as root; the false image is a release signed by the
# client's developer (1.5.0), which only the digest tells from the carried
# one. Root runs only the real ones or nothing: a refusal (91,
# or step 1's error) or the clean installation.
rewrites_in_a_loop() {  # script|image in-place|rename
  local target evil write
  if [ "$1" = script ]; then
    target='$SCRIPT' evil='$PRIVATE/evil'
  else
    "$IMAGE_MAKER" 1.5.0 "$ctl/evil-image" || { echo "cannot make the image"; exit 1; }
    target='$DMG' evil=/.simmac/control/evil-image
  fi
  if [ "$2" = in-place ]; then
    write='cat "$1" >"$target"'
  else
    write='cp "$1" "$target.new" && mv -f "$target.new" "$target"'
  fi
  SETUP='target='"$target"' evil='"$evil"'
    cp "$target" "$target.good"
    [ -f "$evil" ] || { head -n 1 "$target"; echo "touch /.simmac/control/ran-as-root"; tail -n +2 "$target"; } >"$evil"
    ( put() { '"$write"'; }
      while :; do put "$evil"; put "$target.good"; done ) >/dev/null 2>&1 &
    rewriter=$!
    trap "kill $rewriter" EXIT' \
    run_mac
  if [ -e "$ctl/ran-as-root" ]; then fail "the rewritten script ran as root"; fi
  expect_no_line "$ctl/events.log" "client 1\.5\.0"
  expect_text "$ctl/victims.after" <"$ctl/victims.before"
  local status
  status=$(script_status)
  case "$1:$status" in
    script:91)
      echo "(root refused the script it copied)"
      expect_line "$out/osascript.err" ".*quorvane: script altered \(91\)"
      expect_no_line "$ctl/snapshot/applications.txt" "RustDesk" ;;
    image:1)
      echo "(root refused the image it copied)"
      expect_text "$out/progress" < <(printf '%s\n' "1|running|Montando imagem DMG" \
        "1|error|A imagem do RustDesk não confere com a do instalador")
      expect_no_line "$ctl/snapshot/applications.txt" "RustDesk" ;;
    *:0)
      echo "(the installation ran to its end)"
      expect_text "$out/progress" < <({ progress_step1_installed; progress_steps2to5_passing; })
      expect_line "$ctl/events.log" ".* client 1\.4\.9 started as the server of uid 501 .*" ;;
    *) fail "the script ended with status ${status:-none}" ;;
  esac
}
case_script_rewritten_in_place_in_a_loop() { rewrites_in_a_loop script in-place; }
case_script_replaced_in_a_loop() { rewrites_in_a_loop script rename; }
case_image_rewritten_in_place_in_a_loop() { rewrites_in_a_loop image in-place; }
case_image_replaced_in_a_loop() { rewrites_in_a_loop image rename; }

case_user_program_fills_the_home_volume() {
  # Once the installer's files are written, a program of the user's fills
  # the volume of the home (and of ~/.cache) and keeps it full, taking back
  # whatever is freed (the script's copy root removes, say): the client can
  # then store neither options nor password. The run ends, and no step says
  # it did what the files do not show.
  # (/Users is made small first: a tmpfs would fill memory.)
  PLANT='mount -o remount,size=4m /Users' \
  SETUP='cat /dev/zero >"$HOME/.cache/filler" 2>/dev/null; df -k --output=avail "$HOME" | tail -n 1 >"$OUT/room"
    ( while :; do cat /dev/zero >>"$HOME/.cache/filler"; /bin/sleep 0.2; done ) 2>/dev/null &
    filler=$!
    trap "kill $filler" EXIT' \
    run_mac
  [ "$(tr -d ' ' <"$out/room")" -lt 64 ] || fail "the home's volume was not filled: $(cat "$out/room") KiB left"
  expect_line "$out/log" "===== .* installer script end .*"
  local prefs="$ctl/snapshot/client/Preferences"
  if grep -q '^2|success|' "$out/progress"; then
    expect_line "$prefs/RustDesk2.toml" "approve-mode = 'password'"
  fi
  if grep -q '^4|success|' "$out/progress"; then
    expect_line "$prefs/RustDesk.toml" "password = '01[0-9a-f]{64}'"
  fi
  # Every step the script began ends with its own outcome.
  local step
  while IFS= read -r step; do
    [ "$step" = 5 ] && continue  # step 5's end is the host's registration
    expect_line "$out/progress" "$step\|(success|warning|error)\|.*"
  done < <(cut -d'|' -f1 "$out/progress" | sort -u)
  expect_text "$ctl/victims.after" <"$ctl/victims.before"
}

name="${1:?usage: hostile_cases.sh CASE}"
if ! declare -F "case_$name" >/dev/null; then
  echo "no such case: $name"
  exit 2
fi
dump_case() {
  echo "--- progress:"; cat "$out/progress" 2>/dev/null
  echo "--- log:"; cat "$out/log" 2>/dev/null
  echo "--- osascript:"; cat "$out/osascript.err" 2>/dev/null
  echo "--- attacks:"; sort "$ctl/attacks" 2>/dev/null | uniq -c
  echo "--- launcher:"; cat "$ctl/launcher.out" 2>/dev/null
  echo "--- events:"; tail -n 40 "$ctl/events.log" 2>/dev/null
}
"case_$name"
end_case "$name" dump_case
