#!/bin/bash
# Makes the selected Xcode one that still builds for macOS 10.13: Xcode 26.x
# is the last that does (Xcode 27 takes deployment targets from macOS 12
# only). Each Xcode builds with the macOS SDK of its own number. When the
# runner's default is 27 or later, the newest Xcode 26 of APPLICATIONS is
# selected with sudo xcode-select -s; with none, it stops, saying why.
# Usage: select-xcode.sh [APPLICATIONS]   (default /Applications)
set -u
applications="${1:-/Applications}"

sdk_of() {  # the macOS SDK version of the developer folder $1, or of the selected one
  if [ -n "${1:-}" ]; then
    DEVELOPER_DIR="$1" xcrun --sdk macosx --show-sdk-version 2>/dev/null
  else
    xcrun --sdk macosx --show-sdk-version 2>/dev/null
  fi
}

selected="$(xcode-select -p 2>/dev/null || true)"
version="$(sdk_of)" || { echo "::error::no macOS SDK in the selected developer folder ($selected)"; exit 1; }
echo "selected: $selected, macOS SDK $version"
if [ "${version%%.*}" -lt 27 ]; then
  exit 0
fi

# The newest Xcode 26: by the minor number its SDK reports.
best="" best_minor=-1
for app in "$applications"/Xcode*.app; do
  [ -d "$app/Contents/Developer" ] || continue
  candidate="$(sdk_of "$app/Contents/Developer")" || continue
  major="${candidate%%.*}" minor=0
  case "$candidate" in *.*) minor="${candidate#*.}" minor="${minor%%.*}" ;; esac
  case "$major:$minor" in *[!0-9:]*|:*|*:) continue ;; esac
  echo "found: $app, macOS SDK $candidate"
  if [ "$major" -eq 26 ] && [ "$minor" -gt "$best_minor" ]; then
    best="$app" best_minor="$minor"
  fi
done
if [ -z "$best" ]; then
  echo "::error::the runner's Xcode builds with the macOS SDK $version (Xcode 27 or later, for macOS 12 and later only) and no Xcode 26 is installed in $applications: the product must build for macOS 10.13"
  exit 1
fi
sudo xcode-select -s "$best/Contents/Developer" || { echo "::error::cannot select $best"; exit 1; }
version="$(sdk_of)" || { echo "::error::no macOS SDK after selecting $best"; exit 1; }
echo "selected: $best, macOS SDK $version"
[ "${version%%.*}" -lt 27 ] || { echo "::error::$best still builds with the macOS SDK $version"; exit 1; }
