#!/bin/bash
# The real-Mac drivers and the tests that run them on Linux pass shellcheck.
# (scripts/check-portability holds the drivers to macOS's bash 3.2 and BSD
# tools.)
# Usage: check_driver_shell.sh REPOSITORY_ROOT
set -u
root="${1:?usage: check_driver_shell.sh REPOSITORY_ROOT}"
mac_files=(tests/script/macos/run-real.sh
  tests/script/macos/check_driver_shell.sh tests/script/macos/real-client-common.sh
  tests/script/macos/fetch-client-image.sh tests/script/macos/verify-client-image.sh
  tests/script/macos/run-real-client.sh tests/script/macos/check-installed-client.sh
  tests/script/macos/collect-real-client-logs.sh tests/script/macos/install-older-client.sh
  tests/script/macos/select-xcode.sh)
linux_files=(tests/script/macos/test-fetch-client-image.sh tests/script/macos/real-client-in-simulated-mac.sh
  tests/script/macos/test-select-xcode.sh)
cd "$root" || exit 2
status=0
shellcheck -x "${mac_files[@]}" "${linux_files[@]}" || status=1
exit "$status"
