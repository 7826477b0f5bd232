#!/usr/bin/env bash
# Usage: tools/valgrind-run.sh [Kivo binary, default build/Kivo]
# One 9-point calibration of Kivo under valgrind memcheck on Xvfb, with real
# clicks and a stand-in for the driver's samples, inside a private mount
# namespace whose /etc, /usr/sbin and /run are throw-away overlays. Fails on any
# memcheck error that tests/valgrind/kivo.supp does not name, on a wrong exit
# status, or when the stored record does not hold the nine samples.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { echo "usage: $0 [Kivo binary, default build/Kivo]" >&2; exit 2; }

if [[ "${1:-}" != --in-namespace ]]; then
  (($# <= 1)) || usage
  [[ "${1:-}" != -* ]] || usage
  kivo="$(realpath -m "${1:-build/Kivo}")"
  if [[ ! -x "$kivo" && "$kivo" == "$PWD/build/Kivo" ]]; then
    cmake -S . -B build
    cmake --build build -j "$(nproc)" --target Kivo
  fi
  [[ -x "$kivo" ]] || { echo "valgrind-run: no program at $kivo" >&2; exit 1; }
  for tool in valgrind Xvfb xdotool unshare od; do
    command -v "$tool" >/dev/null || { echo "valgrind-run: $tool is missing" >&2; exit 1; }
  done
  [[ $(id -u) -eq 0 ]] || { echo "valgrind-run: needs root for a private mount namespace" >&2; exit 1; }
  # Mounts made inside stay inside: the host's /etc, /usr/sbin and /run are never written.
  exec unshare --mount --propagation private "$0" --in-namespace "$kivo"
fi

kivo="$2"
suppressions="$PWD/tests/valgrind/kivo.supp"
glide_wait=4       # s between touches: a glide takes 1.5 s, slower under valgrind
start_timeout=180  # s for the first window under valgrind
exit_timeout=120   # s for the run to end after the last touch

# ---- private /etc, /usr/sbin and /run --------------------------------------
. tools/private-overlays.sh
private_overlays
# No update tool: the run must end in Kivo itself, under valgrind's eyes.
rm -rf /etc/tavrix /usr/sbin/tx-update
scratch=/etc/kivo-valgrind
mkdir -p "$scratch"

xvfb_pid="" kivo_pid=""
stop() {
  [[ -z "$kivo_pid" ]] || kill -KILL "$kivo_pid" 2>/dev/null || true
  [[ -z "$xvfb_pid" ]] || kill "$xvfb_pid" 2>/dev/null || true
}
trap stop EXIT

# ---- X server ---------------------------------------------------------------
# -noreset: xdotool's polls come and go before Kivo connects, and a server that
# resets when its last client leaves would refuse Kivo meanwhile.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$scratch/display" \
  >"$scratch/Xvfb.log" 2>&1 &
xvfb_pid=$!
for ((i = 0; i < 100; i++)); do
  [[ -s "$scratch/display" ]] && break
  sleep 0.1
done
[[ -s "$scratch/display" ]] || { echo "valgrind-run: Xvfb did not start" >&2; cat "$scratch/Xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -1 "$scratch/display")"

# ---- Kivo under memcheck ----------------------------------------------------
vg_log="$scratch/memcheck.log"
# GLib's slice allocator hides allocations from memcheck unless told to use malloc.
G_SLICE=always-malloc G_DEBUG=gc-friendly \
  valgrind --tool=memcheck --error-exitcode=99 --track-origins=yes --leak-check=no \
  --num-callers=40 --show-error-list=yes --suppressions="$suppressions" --gen-suppressions=all \
  --log-file="$vg_log" "$kivo" 9 >"$scratch/kivo.out" 2>"$scratch/kivo.err" &
kivo_pid=$!

window=""
for ((i = 0; i < start_timeout * 2; i++)); do
  window="$(xdotool search --onlyvisible --pid "$kivo_pid" 2>/dev/null | head -1 || true)"
  [[ -n "$window" ]] && break
  kill -0 "$kivo_pid" 2>/dev/null || break
  sleep 0.5
done
if [[ -z "$window" ]]; then
  echo "valgrind-run: no Kivo window; Kivo said:" >&2
  cat "$scratch/kivo.out" "$scratch/kivo.err" >&2
  echo "---- Xvfb on $DISPLAY" >&2
  cat "$scratch/Xvfb.log" >&2
  cat "$vg_log" >&2
  exit 1
fi
sleep 2  # the first frames

# ---- nine touches: the driver's sample first, then the click -----------------
targets=(20,15 512,15 1004,15 1004,384 512,384 20,384 20,753 512,753 1004,753)
start=$SECONDS
for i in "${!targets[@]}"; do
  IFS=, read -r x y <<<"${targets[$i]}"
  printf '%d %d %d\n' $((1000 + 10 * i + 1)) $((2000 + 10 * i + 2)) 1 >/etc/tavrix/CalibData
  xdotool mousemove "$x" "$y" click 1
  ((i == ${#targets[@]} - 1)) || sleep "$glide_wait"
done

status=""
for ((i = 0; i < exit_timeout * 10; i++)); do
  if ! kill -0 "$kivo_pid" 2>/dev/null; then
    status=0
    wait "$kivo_pid" || status=$?
    kivo_pid=""
    break
  fi
  sleep 0.1
done
echo "calibration under memcheck: $((SECONDS - start)) s from the first touch"
# The namespace's files go with it; the log is kept beside the program.
kept_log="$(dirname "$kivo")/valgrind-memcheck.log"
cp "$vg_log" "$kept_log" && echo "memcheck log: $kept_log"

# ---- what was left behind -----------------------------------------------------
failures=()
[[ -n "$status" ]] || failures+=("Kivo did not end within ${exit_timeout} s of the last touch")
summary="$(grep -E 'ERROR SUMMARY' "$vg_log" | tail -1 || true)"
summary="${summary#*== }"
echo "memcheck: $summary"
if [[ "$status" == 99 ]]; then
  failures+=("memcheck reported errors")
elif [[ -n "$status" && "$status" != 0 ]]; then
  failures+=("Kivo exited with status $status")
fi
[[ "$summary" == "ERROR SUMMARY: 0 errors "* ]] || failures+=("memcheck: ${summary:-no summary}")

# Record order of the display indices: the middle row runs right to left on screen.
order=(0 1 2 5 4 3 6 7 8)
expected=""
for d in "${order[@]}"; do expected+=" $((1000 + 10 * d + 1)) $((2000 + 10 * d + 2))"; done
settings=/etc/tavrix/tavrix.dat
if [[ -f "$settings" ]]; then
  stored="$(od -An -v -tu2 -j12 -N36 "$settings" | tr -s ' \n' ' ')"
  [[ "$(stat -c %s "$settings")" == 136 ]] || failures+=("settings file is not 136 bytes")
  [[ "$(od -An -tu1 -N2 "$settings" | tr -s ' ')" == " 9 1" ]] || failures+=("point count or aux code wrong")
  [[ "${stored% }" == "$expected" ]] || failures+=("stored points$stored, expected$expected")
else
  failures+=("no settings file written")
fi
for flag in CalibStart CalibOK SettingChange; do
  [[ "$(cat "/etc/tavrix/$flag" 2>/dev/null)" == OK ]] || failures+=("no $flag flag")
done

if ((${#failures[@]})); then
  printf 'valgrind-run: %s\n' "${failures[@]}" >&2
  echo "---- memcheck log" >&2
  cat "$vg_log" >&2
  exit 1
fi
echo "valgrind-run: clean 9-point calibration"
