#!/usr/bin/env bash
# Usage: tools/try-simulated.sh [4|9|16|25]     (as root, on a running X display)
# Tries Kivo where no tavrix touch panel exists: the simulated controller
# (build/tx-simdriver) turns each mouse click into a raw sample, Kivo
# calibrates with it, and the stored record is shown and judged afterwards;
# then it offers the on-screen check, kivo-verify.
# Everything runs in a private mount namespace with throw-away overlays over
# /etc, /usr/sbin and /run, so the host's /etc/tavrix and root's run lock
# /run/kivo.lock are never written and the host's /usr/sbin/tx-update never
# runs. KIVO_BUILD names another build
# directory than build/.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${KIVO_BUILD:-$repo/build}
points=${1:-9}

if [[ "${KIVO_TRY_PRIVATE:-}" != 1 ]]; then
  [[ $(id -u) -eq 0 ]] || { echo "try-simulated: run as root (the private mount namespace needs it)" >&2; exit 1; }
  for program in Kivo tx-simdriver txdat; do
    [[ -x "$build/$program" ]] || { echo "try-simulated: $build/$program is not built" >&2; exit 1; }
  done
  KIVO_TRY_PRIVATE=1 KIVO_BUILD="$build" exec unshare --mount --propagation private "$0" "$points"
fi

. "$repo/tools/private-overlays.sh"
private_overlays

"$build/tx-simdriver" --output /etc/tavrix/CalibData &
simdriver=$!
trap 'kill "$simdriver" 2>/dev/null || true' EXIT

echo "Click the centre of each target; Escape cancels."
status=0
"$build/Kivo" "$points" || status=$?
if [[ -f /etc/tavrix/tavrix.dat ]]; then
  "$build/txdat" show || true
  read -r width height < <(xdotool getdisplaygeometry)
  echo
  echo "How well the clicks agree (an area of ${width}x${height}):"
  "$build/txdat" fit --screen "${width}x${height}" || true
  echo
  echo "This was a private trial: the host's /etc/tavrix was not written, nor its tx-update run."
  # No tavrix driver maps the clicks with the stored record here, so a
  # verdict on the record would be one this trial made up.
  echo "In this trial kivo-verify checks the pointer only: no tavrix driver applies the stored"
  echo "calibration, so it shows where the mouse lands; txdat fit above judged the calibration itself."
fi
if [[ $status -eq 0 && -x "$build/kivo-verify" && -t 0 ]]; then
  echo
  answer=n
  read -r -p "Check the pointer with kivo-verify (5 crosses)? [Y/n] " answer || true
  if [[ ${answer:-y} == [Yy]* ]]; then
    "$build/kivo-verify" || true
  fi
fi
exit "$status"
