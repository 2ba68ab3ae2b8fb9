#!/usr/bin/env bash
# Builds a release tree and runs every benchmark (executables named bench_*); each prints its
# figures. Benchmarks never fail on a slow machine.
set -euo pipefail
cd "$(dirname "$0")/.."
VORN_BUILD_TYPE=Release bash scripts/build.sh
for b in $(find build -maxdepth 3 -type f -name 'bench_*' -perm -u+x | sort); do
  echo "== $(basename "$b")"
  "$b"
done
# The terminal view in the real window, when the window module and the window-test tools exist.
if [ -f build/bin/libvorn_gui.so ] && command -v WebKitWebDriver >/dev/null && command -v xvfb-run >/dev/null &&
  [ -d web/node_modules/webdriverio ]; then
  # The peers the terminal benchmark compares with; only the benchmark needs them, so CI's set-up
  # does not install them.
  peers=()
  for p in xterm xfce4-terminal stterm; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || peers+=("$p")
  done
  if ((${#peers[@]})); then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${peers[@]}" ||
      echo "== peers not installed: ${peers[*]}"
  fi
  echo "== bench_terminal.mjs"
  VORN_E2E_BINARY=$(realpath build/bin/vorn) node web/e2e/bench_terminal.mjs
  echo "== bench_keys.mjs"
  VORN_E2E_BINARY=$(realpath build/bin/vorn) node web/e2e/bench_keys.mjs
  echo "== bench_sidebar.mjs"
  VORN_E2E_BINARY=$(realpath build/bin/vorn) node web/e2e/bench_sidebar.mjs
  echo "== bench_browser.mjs"
  VORN_E2E_BINARY=$(realpath build/bin/vorn) node web/e2e/bench_browser.mjs
  echo "== bench_answers.mjs"
  VORN_E2E_BINARY=$(realpath build/bin/vorn) node web/e2e/bench_answers.mjs
else
  echo "== bench_terminal.mjs skipped: needs build/bin/libvorn_gui.so, WebKitWebDriver, xvfb-run and web/node_modules"
  echo "== bench_keys.mjs skipped: same needs"
  echo "== bench_sidebar.mjs skipped: same needs"
  echo "== bench_browser.mjs skipped: same needs"
  echo "== bench_answers.mjs skipped: same needs"
fi
