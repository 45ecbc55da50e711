#!/usr/bin/env bash
# Helpers shared by scripts/test and scripts/demo.

# Debian packages the build, the tests and the demo need. The two font
# packages draw the page's role icons (emoji and U+1F5A7) in screenshots;
# librsvg2-bin's rsvg-convert draws the app icon.
QUORVANE_APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  libgtest-dev libgmock-dev nlohmann-json3-dev
  libcurl4-openssl-dev libssl-dev openssl libcpp-httplib-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver xvfb xauth imagemagick
  shellcheck chromium nodejs npm util-linux procps tar python3 x11-utils
  fonts-noto-color-emoji fonts-symbola
  python3-yaml llvm-14 librsvg2-bin
)

log_step() { printf '\n== %s\n' "$*"; }

ensure_apt_packages() {
  local missing=() package
  for package in "${QUORVANE_APT_PACKAGES[@]}"; do
    # NodeSource's nodejs carries npm itself and conflicts with Debian's npm.
    if [ "$package" = npm ] && command -v npm >/dev/null 2>&1; then continue; fi
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
  done
  if [ "${#missing[@]}" -eq 0 ]; then return 0; fi
  log_step "Installing Debian packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
}

# npm packages of the browser tests, installed once into tests/page.
ensure_npm_packages() {
  local dir="$1"
  [ -f "$dir/package.json" ] || return 0
  if [ ! -d "$dir/node_modules" ] || [ "$dir/package.json" -nt "$dir/node_modules" ]; then
    log_step "Installing npm packages in $dir"
    (cd "$dir" && npm install --no-audit --no-fund --silent) && touch "$dir/node_modules"
  fi
}

configure_and_build() {
  local preset="$1"
  log_step "Configuring ($preset)"
  cmake --preset "$preset" >/dev/null
  log_step "Building ($preset)"
  cmake --build --preset "$preset" --parallel "$(nproc)"
}
