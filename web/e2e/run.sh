#!/usr/bin/env bash
# End-to-end tests: the built page as the program embeds it, then the real vorn window under Xvfb,
# driven through WebKitWebDriver. Expects the front-end and the program to be built already
# (scripts/build.sh). The window tests are skipped, with the reason, while the window module is
# not part of the build.
set -euo pipefail
cd "$(dirname "$0")/../.."

command -v node >/dev/null || { echo "e2e: node is missing; run scripts/setup.sh" >&2; exit 1; }
[ -f web/dist/index.html ] || { echo "e2e: web/dist is missing; build the front-end first" >&2; exit 1; }
[ -d web/node_modules/webdriverio ] || { echo "e2e: webdriverio is missing; run npm ci in web/" >&2; exit 1; }

node --test web/e2e/dist.test.mjs web/e2e/model_server.test.mjs

BIN_DIR=${VORN_E2E_BIN_DIR:-build/bin}
if [ ! -f "$BIN_DIR/libvorn_gui.so" ]; then
  echo "e2e: window tests skipped: $BIN_DIR/libvorn_gui.so is missing (the window module is not built)"
  exit 0
fi
for tool in WebKitWebDriver xvfb-run; do
  command -v "$tool" >/dev/null || { echo "e2e: $tool is missing; run scripts/setup.sh" >&2; exit 1; }
done

export VORN_E2E_BINARY
VORN_E2E_BINARY=$(realpath "$BIN_DIR/vorn")
mkdir -p web/e2e/artifacts
# The tool that asks the window to close as a window manager would (Xvfb has none).
XCLOSE_DIR=$(mktemp -d)
trap 'rm -rf "$XCLOSE_DIR"' EXIT
cc -O2 -o "$XCLOSE_DIR/xclose" web/e2e/tools/xclose.c -lX11
export VORN_E2E_XCLOSE=$XCLOSE_DIR/xclose
# The tool that types and clicks through XTEST, as a person at the keyboard would.
cc -O2 -o "$XCLOSE_DIR/xkeys" web/e2e/tools/xkeys.c -lX11 -lXtst
export VORN_E2E_XKEYS=$XCLOSE_DIR/xkeys
# One window at a time: every test starts its own driver and app, and a two-core machine
# gains nothing from running them side by side. A test that hangs fails after five minutes
# instead of holding up the whole run.
xvfb-run -a -s "-screen 0 1600x1000x24" \
  node --test --test-concurrency=1 --test-timeout=300000 web/e2e/app.test.mjs web/e2e/terminal.test.mjs \
  web/e2e/page_path.test.mjs web/e2e/waits.test.mjs \
  web/e2e/quit.test.mjs web/e2e/chat.test.mjs web/e2e/workspace.test.mjs web/e2e/browser.test.mjs \
  web/e2e/terminal_flow.test.mjs web/e2e/terminal_focus.test.mjs web/e2e/agent.test.mjs web/e2e/browser_agent.test.mjs
