#!/usr/bin/env bash
# Sets up, builds and starts vorn.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
VORN_BUILD_TYPE=Release bash scripts/build.sh
exec build/bin/vorn "$@"
