#!/bin/sh
# Stands in for the vorn binary when the driver starts the window, so that a test can learn the
# window's process id and, once it has ended on its own, its exit status: the driver starts the
# program itself, so the test cannot wait for it directly. Both land in the test's temporary
# HOME, each written whole and then renamed: vorn-e2e.pid at start, vorn-e2e.status at the end.
set -u
"$VORN_E2E_REAL_BINARY" "$@" &
child=$!
echo "$child" >"$HOME/vorn-e2e.pid.tmp" && mv "$HOME/vorn-e2e.pid.tmp" "$HOME/vorn-e2e.pid"
wait "$child"
status=$?
echo "$status" >"$HOME/vorn-e2e.status.tmp" && mv "$HOME/vorn-e2e.status.tmp" "$HOME/vorn-e2e.status"
exit "$status"
