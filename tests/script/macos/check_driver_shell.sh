#!/bin/bash
# The real-Mac driver and the client helpers it puts into the bundle run under
# macOS's bash 3.2: both pass shellcheck and the portability check's bash
# rules (which look at the product folders, so they are checked from a copy).
# Usage: check_driver_shell.sh REPOSITORY_ROOT
set -u
root="${1:?usage: check_driver_shell.sh REPOSITORY_ROOT}"
files=(tests/script/macos/run-real.sh tests/script/macos/client-common.sh tests/script/macos/check_driver_shell.sh)
cd "$root" || exit 2
status=0
shellcheck -x "${files[@]}" || status=1
copy=$(mktemp -d /tmp/quorvane_portability.XXXXXX) || exit 2
trap 'rm -rf "$copy"' EXIT
mkdir "$copy/script"
cp "${files[@]}" "$copy/script/"
scripts/check-portability "$copy" || status=1
exit "$status"
