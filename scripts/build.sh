#!/usr/bin/env bash
# Builds the front-end and the back end into build/ (or $VORN_BUILD_DIR). Extra arguments go
# to CMake's configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${VORN_BUILD_DIR:-build}
if [ -f web/package.json ]; then
  (cd web && npm run build --silent)
fi
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=${VORN_BUILD_TYPE:-RelWithDebInfo} "$@"
cmake --build "$BUILD_DIR"
