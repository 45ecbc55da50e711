# shellcheck shell=bash
# What the simulated client takes from its system, for a real Mac, in place of
# the simulated Mac's helpers (which live in /.simmac, a folder a Mac cannot
# have). The control folder (fault switches, events, the client's state) is
# named in the file control-folder beside this one. Written for bash 3.2 and
# the BSD tools.

SIMMAC_CONTROL=$(cat "${BASH_SOURCE[0]%/*}/control-folder")
# shellcheck disable=SC2034  # used by the client that sources this
SIMMAC_STATE="$SIMMAC_CONTROL/state"

sim_read() {  # FILE: its first line
  local line=""
  { IFS= read -r line || [ -n "$line" ]; } <"$1" 2>/dev/null
  printf '%s' "$line"
}

sim_fault() { [ -e "$SIMMAC_CONTROL/faults/$1" ]; }
sim_fault_value() { cat "$SIMMAC_CONTROL/faults/$1" 2>/dev/null; }

sim_event() {
  printf '%s %s\n' "$(date +%H:%M:%S)" "$*" >>"$SIMMAC_CONTROL/events.log" 2>/dev/null
}

sim_usage() {
  echo "simulated client: unsupported usage: $*" >&2
  sim_event "client UNSUPPORTED: $*"
  exit 2
}

# macOS has shasum where Linux has sha256sum.
if ! command -v sha256sum >/dev/null 2>&1; then
  sha256sum() { shasum -a 256 "$@"; }
fi

# A real application keeps its files in its user's home, whatever HOME the
# command that started it passed on.
if [ "$(id -u)" != 0 ]; then
  own_home=$(dscl . -read "/Users/$(id -un)" NFSHomeDirectory 2>/dev/null | awk '{print $2}')
  [ -n "$own_home" ] && HOME="$own_home"
  unset own_home
fi
