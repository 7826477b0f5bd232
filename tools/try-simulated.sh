#!/usr/bin/env bash
# Usage: tools/try-simulated.sh [4|9|16|25]     (as root, on a running X display)
# Tries Kivo where no tavrix touch panel exists: the simulated controller
# (build/tx-simdriver) turns each mouse click into a raw sample, Kivo
# calibrates with it, and the stored record is shown and judged afterwards;
# then it offers the on-screen check, build/kivo-verify.
# Everything runs in a private mount namespace with a throw-away overlay over
# /etc, so the host's /etc/tavrix is never written.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
points=${1:-9}

if [[ "${KIVO_TRY_PRIVATE:-}" != 1 ]]; then
  [[ $(id -u) -eq 0 ]] || { echo "try-simulated: run as root (the private mount namespace needs it)" >&2; exit 1; }
  for program in Kivo tx-simdriver txdat; do
    [[ -x "$repo/build/$program" ]] || { echo "try-simulated: build/$program is not built" >&2; exit 1; }
  done
  KIVO_TRY_PRIVATE=1 exec unshare --mount --propagation private "$0" "$points"
fi

layers=$(mktemp -d /tmp/kivo-try.XXXXXX)
mount -t tmpfs tmpfs "$layers"
mkdir "$layers/upper" "$layers/work"
mount -t overlay overlay -o "lowerdir=/etc,upperdir=$layers/upper,workdir=$layers/work" /etc
umount -l "$layers"
rmdir "$layers"

"$repo/build/tx-simdriver" --output /etc/tavrix/CalibData &
simdriver=$!
trap 'kill "$simdriver" 2>/dev/null || true' EXIT

echo "Click the centre of each target; Escape cancels."
status=0
"$repo/build/Kivo" "$points" || status=$?
if [[ -f /etc/tavrix/tavrix.dat ]]; then
  "$repo/build/txdat" show
  read -r width height < <(xdotool getdisplaygeometry)
  echo
  echo "How well the clicks agree (an area of ${width}x${height}):"
  "$repo/build/txdat" fit --screen "${width}x${height}" || true
  echo
  echo "This was a private trial: the host's /etc/tavrix was not written."
fi
if [[ $status -eq 0 && -x "$repo/build/kivo-verify" && -t 0 ]]; then
  echo
  answer=n
  read -r -p "Check where clicks land now with kivo-verify (5 crosses)? [Y/n] " answer || true
  if [[ ${answer:-y} == [Yy]* ]]; then
    "$repo/build/kivo-verify" || true
  fi
fi
exit "$status"
