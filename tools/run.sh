#!/usr/bin/env bash
# Usage: tools/run.sh [4|9|16|25] [settings file]
# Installs what Kivo needs, builds it and calibrates. On a machine with a
# display this is the real calibration (root, or write access to /etc/tavrix).
# Without a display it shows a scripted 9-point run on a virtual X server,
# inside a private mount namespace, and prints where its screenshots are.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh run
cmake -S . -B build
cmake --build build -j "$(nproc)"

if [[ -n "${DISPLAY:-}" ]] && xdpyinfo >/dev/null 2>&1; then
  exec build/Kivo "${@:-9}"
fi
echo "No display here: running the scripted demonstration instead."
exec tools/demo.sh
