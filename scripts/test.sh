#!/usr/bin/env bash
# Everything CI runs: set-up, the front-end tests, the back-end tests in a normal build and in a
# sanitizer build (ASan + UBSan), and the end-to-end tests in the real window under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

JOBS=$(nproc)

if [ -f web/package.json ]; then
  (cd web && npm test --silent)
fi

VORN_BUILD_TYPE=Release bash scripts/build.sh
(cd build && ctest --output-on-failure -j"$JOBS" --timeout 300)

# The sanitizer build runs the unit tests only; the window module is not part of it.
VORN_BUILD_DIR=build-asan VORN_BUILD_TYPE=Debug bash scripts/build.sh \
  -DVORN_SANITIZE=ON -DVORN_BUILD_GUI=OFF -DVORN_BUILD_BENCH=OFF
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j"$JOBS" --timeout 600 -LE e2e)

if [ -f web/e2e/run.sh ]; then
  bash web/e2e/run.sh
fi
