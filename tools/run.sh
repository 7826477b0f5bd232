#!/usr/bin/env bash
# Usage: tools/run.sh [4|9|16|25] [settings file]
# Installs what Kivo needs, builds it and calibrates. With a tavrix touch
# panel on the display this is the real calibration (root, or write access to
# /etc/tavrix). On a display without one, the simulated controller turns mouse
# clicks into touches in a private trial. Without a display it shows a
# scripted 9-point run on a virtual X server and prints where its screenshots
# are. The trial and the demonstration never write the host's /etc/tavrix.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh run
cmake -S . -B build -DKIVO_TESTS=OFF
cmake --build build -j "$(nproc)"

if [[ -n "${DISPLAY:-}" ]] && xdpyinfo >/dev/null 2>&1; then
  if xinput list --name-only 2>/dev/null | grep -qi tavrix; then
    exec build/Kivo "${@:-9}"
  fi
  echo "No tavrix touch panel on this display: trying Kivo with the simulated controller."
  exec tools/try-simulated.sh "${1:-9}"
fi
echo "No display here: running the scripted demonstration instead."
exec tools/demo.sh
