#!/bin/bash
# The real-Mac drivers run under macOS's bash 3.2: they pass shellcheck and the portability check's
# bash rules (which look at the product folders, so they are checked from a
# copy). The tests that run them on Linux pass shellcheck.
# Usage: check_driver_shell.sh REPOSITORY_ROOT
set -u
root="${1:?usage: check_driver_shell.sh REPOSITORY_ROOT}"
mac_files=(tests/script/macos/run-real.sh
  tests/script/macos/check_driver_shell.sh tests/script/macos/real-client-common.sh
  tests/script/macos/fetch-client-image.sh tests/script/macos/verify-client-image.sh
  tests/script/macos/run-real-client.sh tests/script/macos/check-installed-client.sh
  tests/script/macos/collect-real-client-logs.sh tests/script/macos/install-older-client.sh)
linux_files=(tests/script/macos/test-fetch-client-image.sh tests/script/macos/real-client-in-simulated-mac.sh)
cd "$root" || exit 2
status=0
shellcheck -x "${mac_files[@]}" "${linux_files[@]}" || status=1
copy=$(mktemp -d /tmp/quorvane_portability.XXXXXX) || exit 2
trap 'rm -rf "$copy"' EXIT
mkdir "$copy/script"
cp "${mac_files[@]}" "$copy/script/"
scripts/check-portability "$copy" || status=1
exit "$status"
