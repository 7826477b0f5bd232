#!/usr/bin/env bash
# Usage: tools/run.sh [4|9|16|25] [settings file]
# Installs what Kivo needs, builds it and calibrates. With a tavrix touch
# panel on the display this is the real calibration (root, or write access to
# /etc/tavrix). On a display without one, the simulated controller turns mouse
# clicks into touches in a private trial. Without a display it shows a
# scripted 9-point run on a virtual X server and prints where its screenshots
# are. The trial and the demonstration never write the host's /etc/tavrix or
# /run, nor run its /usr/sbin/tx-update.
set -euo pipefail
cd "$(dirname "$0")/.."

# Each step checks before it works: packages already installed are not
# installed again, a configured build is not configured again (the build
# itself re-runs CMake when a CMakeLists.txt changed), and an up-to-date
# build compiles nothing, so a second run starts in seconds.
tools/install-deps.sh run
[[ -f build/CMakeCache.txt ]] || cmake -S . -B build -DKIVO_TESTS=OFF
cmake --build build -j "$(nproc)" --target Kivo txdat tx-simdriver kivo-verify

if [[ -n "${DISPLAY:-}" ]] && xdpyinfo >/dev/null 2>&1; then
  if xinput list --name-only 2>/dev/null | grep -qi tavrix; then
    exec build/Kivo "${@:-9}"
  fi
  echo "No tavrix touch panel on this display: trying Kivo with the simulated controller."
  exec tools/try-simulated.sh "${1:-9}"
fi
echo "No display here: running the scripted demonstration instead."
exec tools/demo.sh
