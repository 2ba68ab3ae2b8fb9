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
