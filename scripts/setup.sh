#!/usr/bin/env bash
# Installs everything vorn needs on a fresh Debian 12 machine: the compiler tool chain, the
# libraries, the system commands the terminal uses, the shells the tests run, Xvfb and the
# WebKit driver for the window tests, and the front-end's npm packages. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libgtest-dev libgmock-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libasio-dev libcurl4-openssl-dev nlohmann-json3-dev libtomlplusplus-dev libpcre2-dev
  libsqlite3-dev sqlite3 libgit2-dev libspdlog-dev libbrotli-dev brotli libnotify-dev
  xdg-utils lsof procps zsh bash
  xvfb xauth webkit2gtk-driver
  libx11-dev libxtst-dev  # trusted input into browser-tab pages in the end-to-end tests
  dbus-daemon  # a private session bus for the desktop-notification test
  fonts-wqy-microhei  # the interface texts are Chinese; without a CJK font the window shows boxes
)
# A machine may carry Node.js from elsewhere (its npm then conflicts with Debian's); install
# Debian's only where there is none.
command -v node >/dev/null 2>&1 || PACKAGES+=(nodejs)
command -v npm >/dev/null 2>&1 || PACKAGES+=(npm)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

if [ -f web/package.json ]; then
  (cd web && if [ -f package-lock.json ]; then npm ci --no-audit --no-fund; else npm install --no-audit --no-fund; fi)
fi
