#!/bin/bash
# The real-client job's driver and check, run inside the simulated Mac against
# the simulated client: a clean installation must pass the check, before and
# after the agent's restart, and a client that keeps no approve-mode, or no
# password, must fail it on exactly that.
#
# It needs the simulated Mac that follows the client as client-facts.md
# records it (the client running as the console user, the service's launchd
# jobs through the simulated launchctl). Until that one is in the tree, it
# asks the simulated tools first and exits 77 (ctest: skipped), naming what is
# missing.
#
# Usage: real-client-in-simulated-mac.sh LAUNCHER BUILD_DIR RENDER_TOOL IMAGE WORK_DIR
set -u

launcher="${1:?usage: real-client-in-simulated-mac.sh LAUNCHER BUILD_DIR RENDER_TOOL IMAGE WORK_DIR}"
build="${2:?}" render="${3:?}" image="${4:?}" work="${5:?}"
here="$(cd "$(dirname "$0")" && pwd)"
SIM_USER=tecnico SIM_UID=501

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
if [ -n "$missing" ]; then
  printf 'skipped: the simulated Mac does not yet follow client-facts.md; missing:%s\n' "${missing%,}"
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

run_case clean
if [ "$DRIVER" != 0 ] || [ "$CHECK" != 0 ]; then
  fail "a clean installation does not pass"; show clean
else
  grep -q '^ok: the agent runs again as' "$work/clean/check.txt" || fail "the check did not see the agent restarted"
  [ -s "$work/clean/state/logs/quorvane_installer.log" ] || fail "no installer log gathered"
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
