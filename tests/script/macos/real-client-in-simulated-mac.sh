#!/bin/bash
# The real-client job's drivers and check, run inside the simulated Mac
# against the simulated client.
#   suite "basic" (the default): a clean installation must pass the check,
#     before and after the agent's restart, and a client that keeps no
#     approve-mode, or no password, must fail it on exactly that.
#   suite "upgrade": an older release installed with its labels disabled
#     (install-older-client.sh: the workflow's older release, and one of the
#     releases whose daemon waits for the agent), then the script and its
#     check, then a second run and its check: all must pass.
#   suite "upgrade-faults": a second run that leaves the old password in
#     force, or a label left disabled after it, must fail its check on that.
#
# It needs the simulated Mac that follows the client as docs/client.md
# records it (the client running as the console user, the service's launchd
# jobs through the simulated launchctl; for "upgrade" also simulated images
# of given releases, launchd's disabled labels and PlistBuddy). Until that
# one is in the tree, it asks the simulated tools first and exits 77 (ctest:
# skipped), naming what is missing.
#
# Usage: real-client-in-simulated-mac.sh LAUNCHER BUILD_DIR RENDER_TOOL IMAGE WORK_DIR [SUITE]
# portable: linux-only file (it starts the simulated Mac; the drivers it runs are checked apart)
set -u

launcher="${1:?usage: real-client-in-simulated-mac.sh LAUNCHER BUILD_DIR RENDER_TOOL IMAGE WORK_DIR [SUITE]}"
build="${2:?}" render="${3:?}" image="${4:?}" work="${5:?}" suite="${6:-basic}"
here="$(cd "$(dirname "$0")" && pwd)"
SIM_USER=tecnico SIM_UID=501
# The workflow's older release, one whose daemon waits for the agent, and
# the release the script carries over them.
OLD_RELEASES="1.2.2 1.3.6" NEW_RELEASE=1.4.9
make_image="$(dirname "$launcher")/make-client-image"
case "$suite" in basic|upgrade|upgrade-faults) ;; *) printf 'unknown suite %s\n' "$suite" >&2; exit 2 ;; esac

rm -rf "$work" && mkdir -p "$work" || exit 2

# ---- what the simulated Mac must offer ------------------------------------------

# shellcheck disable=SC2016  # expanded inside
probe='
  launchctl print "system/com.carriez.RustDesk_service" 2>&1
  launchctl kickstart -k "gui/$1/com.carriez.RustDesk_server" 2>&1
  printf "user id: %s\n" "$(sudo -H -u "$2" -- id -u 2>&1)"
  printf "root home: %s\n" "$(sudo -u root env HOME=/var/root sh -c "echo \$HOME" 2>&1)"'
mkdir "$work/probe"
"$launcher" --control "$work/probe/control" --build "$build" -- bash -c "$probe" probe "$SIM_UID" "$SIM_USER" \
  >"$work/probe/out" 2>&1
missing=""
grep -q 'launchctl: unsupported usage: print' "$work/probe/out" && missing="$missing launchctl print,"
grep -q 'launchctl: unsupported usage: kickstart' "$work/probe/out" && missing="$missing launchctl kickstart -k,"
grep -qx "user id: $SIM_UID" "$work/probe/out" || missing="$missing sudo -H -u USER -- running as the user,"
grep -qx "root home: /var/root" "$work/probe/out" || missing="$missing sudo -u root env HOME=...,"
if [ "$suite" != basic ]; then
  # shellcheck disable=SC2016  # expanded inside
  probe='
    for form in "print-disabled system" "enable gui/$1/x.probe" "disable gui/$1/x.probe" \
                "load -w /x.probe.plist" "unload -w /x.probe.plist"; do
      launchctl $form 2>&1
    done
    [ -x /usr/libexec/PlistBuddy ] && echo "PlistBuddy: present"'
  "$launcher" --control "$work/probe/control-upgrade" --build "$build" -- bash -c "$probe" probe "$SIM_UID" \
    >>"$work/probe/out" 2>&1
  for form in print-disabled enable disable "load -w" "unload -w"; do
    grep -q "launchctl: unsupported usage: $form" "$work/probe/out" && missing="$missing launchctl $form,"
  done
  grep -qx "PlistBuddy: present" "$work/probe/out" || missing="$missing /usr/libexec/PlistBuddy,"
  [ -x "$make_image" ] || missing="$missing $make_image RELEASE OUT,"
fi
if [ -n "$missing" ]; then
  printf 'skipped: the simulated Mac does not yet follow docs/client.md; missing:%s\n' "${missing%,}"
  sed 's/^/    /' "$work/probe/out"
  exit 77
fi

# ---- the cases ------------------------------------------------------------------

failures=0
fail() { printf 'not ok: %s\n' "$*"; failures=$((failures + 1)); }

# run_case NAME [FAULT...]: the driver, the check and the log collection in a
# fresh simulated Mac; sets DRIVER and CHECK (their statuses) and leaves the
# check's report in $work/NAME/check.txt.
run_case() {
  local name="$1" dir="$work/$1" fault args=()
  shift
  for fault in "$@"; do args+=(--fault "$fault"); done
  mkdir -p "$dir"
  # shellcheck disable=SC2016  # expanded inside
  "$launcher" --control "$dir/control" --build "$build" --share-rw "$dir" --sleep-scale 0.01 "${args[@]}" -- \
    bash -c '"$1/run-real-client.sh" "$2" "$3" "$4/state" >"$4/driver.txt" 2>&1; echo "$?" >"$4/driver.status"
             "$1/check-installed-client.sh" "$4/state" >"$4/check.txt" 2>&1; echo "$?" >"$4/check.status"
             "$1/collect-real-client-logs.sh" "$4/state" >/dev/null 2>&1' \
    in-mac "$here" "$render" "$image" "$dir" >"$dir/launcher.txt" 2>&1
  DRIVER=$(cat "$dir/driver.status" 2>/dev/null) CHECK=$(cat "$dir/check.status" 2>/dev/null)
  printf '== %s: driver %s, check %s\n' "$name" "${DRIVER:-none}" "${CHECK:-none}"
}

show() {  # NAME: the end of the driver's report and the check's failures
  { tail -n 12 "$work/$1/driver.txt"; grep -A 2 '^FAIL' "$work/$1/check.txt" | head -n 60; cat "$work/$1/launcher.txt"
  } 2>/dev/null | sed 's/^/    /'
  printf '    (everything in %s)\n' "$work/$1"
}

# ---- suite upgrade ----------------------------------------------------------------

# run_upgrade NAME OLD_RELEASE MODE: in a fresh simulated Mac, the older
# release (none when OLD_RELEASE is "-"), the first run and its check, the
# second run and its check; MODE "password-unchanged" makes the client keep
# no password from the second run on, "label-disabled" disables the agent's
# label again before the second check. Each step's report lands in
# $work/NAME/STEP.txt and its status in $work/NAME/STEP.status.
run_upgrade() {
  local name="$1" old="$2" mode="$3" dir="$work/$1" old_image=""
  mkdir -p "$dir"
  if [ "$old" != - ]; then
    old_image="$work/images/rustdesk-$old.dmg"
    [ -f "$old_image" ] || "$make_image" "$old" "$old_image" >"$dir/make-image.txt" 2>&1 ||
      { fail "$name: $make_image $old failed"; sed 's/^/    /' "$dir/make-image.txt"; return; }
  fi
  # shellcheck disable=SC2016  # expanded inside
  "$launcher" --control "$dir/control" --build "$build" --share-rw "$dir" --share "$work/images" --sleep-scale 0.01 -- \
    bash -c '
      here=$1 render=$2 image=$3 dir=$4 old_image=$5 old=$6 release=$7 mode=$8 uid=$9
      step() { local name=$1; shift; "$@" >"$dir/$name.txt" 2>&1; echo "$?" >"$dir/$name.status"; }
      if [ -n "$old_image" ]; then
        step older "$here/install-older-client.sh" "$old_image" "$old" "$dir/older"
        step first "$here/run-real-client.sh" --release "$release" --after "$dir/older" "$render" "$image" "$dir/first"
      else
        step first "$here/run-real-client.sh" --release "$release" "$render" "$image" "$dir/first"
      fi
      step check-first "$here/check-installed-client.sh" "$dir/first"
      [ "$mode" = password-unchanged ] && : >/.simmac/control/faults/password-never-persists
      step again "$here/run-real-client.sh" --release "$release" --after "$dir/first" "$render" "$image" "$dir/again"
      [ "$mode" = label-disabled ] && launchctl disable "gui/$uid/com.carriez.RustDesk_server"
      step check-again "$here/check-installed-client.sh" "$dir/again"
      "$here/collect-real-client-logs.sh" "$dir/again" >/dev/null 2>&1' \
    in-mac "$here" "$render" "$work/images/rustdesk-$NEW_RELEASE.dmg" "$dir" "$old_image" "$old" "$NEW_RELEASE" "$mode" \
    "$SIM_UID" >"$dir/launcher.txt" 2>&1
  local step statuses=""
  for step in older first check-first again check-again; do
    statuses="$statuses $step $(cat "$dir/$step.status" 2>/dev/null || echo -)"
  done
  printf '== %s:%s\n' "$name" "$statuses"
}

status_of() { cat "$work/$1/$2.status" 2>/dev/null; }

show_upgrade() {  # NAME
  local report
  for report in older first check-first again check-again; do
    [ -f "$work/$1/$report.txt" ] || continue
    printf '    --- %s\n' "$report"
    { grep -e '^FAIL' -e '^SCRIPT' -e 'problem' "$work/$1/$report.txt" || tail -n 8 "$work/$1/$report.txt"; } |
      head -n 40 | sed 's/^/    /'
  done
  sed 's/^/    /' "$work/$1/launcher.txt" 2>/dev/null
  printf '    (everything in %s)\n' "$work/$1"
}

if [ "$suite" = upgrade ] || [ "$suite" = upgrade-faults ]; then
  mkdir -p "$work/images"
  "$make_image" "$NEW_RELEASE" "$work/images/rustdesk-$NEW_RELEASE.dmg" >"$work/images/make.txt" 2>&1 ||
    { printf 'not ok: %s %s failed\n' "$make_image" "$NEW_RELEASE"; sed 's/^/    /' "$work/images/make.txt"; exit 1; }
  [ "$suite" = upgrade ] && for old in $OLD_RELEASES; do
    run_upgrade "older-$old" "$old" none
    for step in older first check-first again check-again; do
      if [ "$(status_of "older-$old" "$step")" != 0 ]; then
        fail "over $old: $step ended with $(status_of "older-$old" "$step"), expected 0"; show_upgrade "older-$old"
        break
      fi
    done
  done
  if [ "$suite" = upgrade ]; then
    grep -q '^ok: no process of the older release' "$work/older-1.2.2/check-first.txt" 2>/dev/null ||
      fail "the check over 1.2.2 did not look for the older release's processes"
    [ "$failures" -eq 0 ] || { printf '%s problem(s)\n' "$failures"; exit 1; }
    printf 'ok: over an older release with its labels disabled, and run again, the installation passes its check\n'
    exit 0
  fi

  # The check of the second run, not the script, must find each fault.
  for mode in password-unchanged label-disabled; do
    run_upgrade "$mode" - "$mode"
    report="$work/$mode/check-again.txt"
    if [ "$(status_of "$mode" check-first)" != 0 ] || [ "$(status_of "$mode" check-again)" != 1 ]; then
      fail "$mode: checks ended with $(status_of "$mode" check-first) and $(status_of "$mode" check-again), expected 0 and 1"
      show_upgrade "$mode"
      continue
    fi
    case "$mode" in
      password-unchanged)
        grep -q '^FAIL: .*same sealed password as before the run' "$report" || fail "$mode: no failure names the password"
        grep '^FAIL:' "$report" | grep -vq 'same sealed password' && fail "$mode: failures beyond the password" ;;
      label-disabled)
        grep -q '^FAIL: installed: launchd still lists com.carriez.RustDesk_server as disabled' "$report" ||
          fail "$mode: no failure names the disabled label"
        grep '^FAIL: installed:' "$report" | grep -vq 'disabled' && fail "$mode: failures beyond the label" ;;
    esac
  done
  [ "$failures" -eq 0 ] || { printf '%s problem(s)\n' "$failures"; exit 1; }
  printf 'ok: the check of a second run finds each fault\n'
  exit 0
fi

# ---- suite basic ------------------------------------------------------------------

run_case clean
if [ "$DRIVER" != 0 ] || [ "$CHECK" != 0 ]; then
  fail "a clean installation does not pass"; show clean
else
  grep -q '^ok: the agent runs again as' "$work/clean/check.txt" || fail "the check did not see the agent restarted"
  [ -s "$work/clean/state/logs/quorvane_installer.log" ] || fail "no installer log gathered"
  # The images here are the simulated client's, sealed as its developer
  # signs it (make-client-image); the script checked that seal through the
  # simulated codesign, on the image and again before the service.
  [ "$(grep -c ': assinatura válida (com.carriez.rustdesk, equipe ' "$work/clean/state/logs/quorvane_installer.log")" -ge 2 ] ||
    fail "the script did not check the client's signature on the image and before the service"
  grep -rqF -- "$(cat "$work/clean/state/password")" "$work/clean/state/logs" &&
    fail "the gathered logs hold the machine password"
fi

# The check, not the script, must find each fault, and name only it.
for fault in option-never-sticks=approve-mode password-never-persists; do
  name=${fault%%=*}
  run_case "$name" "$fault"
  report="$work/$name/check.txt"
  if [ "$CHECK" != 1 ]; then
    fail "$fault: the check ended with ${CHECK:-nothing}, expected 1"; show "$name"
    continue
  fi
  case "$fault" in
    option-never-sticks=*)
      grep -q '^FAIL: installed: .*approve-mode' "$report" || fail "$fault: no failure names approve-mode"
      grep '^FAIL:' "$report" | grep -vq 'approve-mode' && fail "$fault: failures beyond approve-mode" ;;
    password-never-persists)
      grep -q -e "^FAIL: installed: .*RustDesk.toml holds password = ''" -e '^FAIL: installed: .*has no password line' "$report" ||
        fail "$fault: no failure names the password"
      grep '^FAIL:' "$report" | grep -qE -e '--option|answer|RustDesk2\.toml' && fail "$fault: options failed too" ;;
  esac
  [ "$failures" -eq 0 ] || show "$name"
done

[ "$failures" -eq 0 ] || { printf '%s problem(s)\n' "$failures"; exit 1; }
printf 'ok: the real-client check passes a clean installation and finds each fault\n'
