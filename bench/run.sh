#!/usr/bin/env bash
# Usage: bench/run.sh [-b BUILD_DIR] [--against OTHER_BUILD_DIR] [--startup [STARTUP_RUNS] | --tick [TICK_RUNS]] [RUNS]
# Measures Kivo on private Xvfb servers: time from exec to the first target and
# peak memory against the floor (bench/floor_gtk2.c: a GTK+ 2 program doing
# only the work a calibration must do before its first frame) and a minimal
# GTK+ 2 program (15 interleaved runs); client and
# X server CPU while a target pulses at 1024x768, 1920x1080 and 3840x2160,
# interleaved with xinput_calibrator --fake as a peer and the minimal program
# changing a square every 75 ms as the floor (RUNS rounds, default 7);
# the time from the last release to the settings file in place; txdat fit and
# the name lookup. With --against, another build's Kivo takes its turn in the
# start-up runs too, so two versions are timed side by side on one server.
# With --startup only the start-up table is made, over STARTUP_RUNS rounds
# (default 31). With --tick only the cost of the tick is measured, over
# TICK_RUNS rounds (default 7) of 9 s windows at the three sizes: Kivo against
# the tick floor (bench/floor_gtk2.c tick: each 75 ms the shapes of a pulsing
# frame drawn with GDK into a back buffer and the mark's square copied) and the
# minimal program's tick, with --against's Kivo in the same rounds. Prints
# medians and the goals as ratios, and the load. Run as root after
# building; it works inside a private mount namespace, so the host's
# /etc, /usr/sbin and /run are never written.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
against=
startup_only=
startup_runs=15
tick_runs=
while (($#)); do
  case $1 in
    -b) build=$2; shift 2 ;;
    --against) against=$2; shift 2 ;;
    --startup)
      startup_only=1
      startup_runs=31
      shift
      if [[ "${1:-}" =~ ^[0-9]+$ ]]; then startup_runs=$1; shift; fi
      ;;
    --tick)
      tick_runs=7
      shift
      if [[ "${1:-}" =~ ^[0-9]+$ ]]; then tick_runs=$1; shift; fi
      ;;
    *) break ;;
  esac
done
if [[ -n "$startup_only" && -n "$tick_runs" ]]; then
  echo "usage: bench/run.sh takes --startup or --tick, not both" >&2
  exit 2
fi

if [[ "${1:-}" != "--inside" ]]; then
  runs=${1:-7}
  out=$build/bench
  mkdir -p "$out"
  # The probe's XTEST and the peer, which only runs beside Kivo, are the
  # bench's own packages; each is installed once.
  missing=()
  for package in libxtst-dev xinput-calibrator; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$package")
  done
  if ((${#missing[@]})); then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
  g++ -O2 -o "$out/probe" bench/probe.cpp $(pkg-config --cflags --libs x11 xtst)
  gcc -O2 -o "$out/minimal_gtk2" bench/minimal_gtk2.c $(pkg-config --cflags --libs gtk+-2.0) 2>/dev/null
  gcc -O2 -Wno-deprecated-declarations -o "$out/floor_gtk2" bench/floor_gtk2.c \
    $(pkg-config --cflags --libs gtk+-2.0 x11 xrandr) -ldl
  if [[ -z "$startup_only" && -z "$tick_runs" ]]; then
    g++ -O2 -std=c++17 -Imonitor -o "$out/name_lookup" bench/name_lookup.cpp "$build/monitor/libkivo_monitor.a" \
      "$build/store/libkivo_store.a" -ldl
  fi
  exec unshare --mount "$0" -b "$build" ${against:+--against "$against"} --inside "$runs" "$startup_runs" \
    "$startup_only" "$tick_runs"
fi
runs=$2
startup_runs=$3
startup_only=${4:-}
tick_runs=${5:-}
out=$build/bench
settle=1.5   # seconds after exec before the CPU window opens
window=6     # seconds of the CPU window; the peer's own time-out is 15 s

mount --make-rprivate /
scratch=$(mktemp -d)
mount -t tmpfs tmpfs "$scratch"
# Kivo runs with its real paths: throw-away /etc, /usr/sbin and /run.
. "$(dirname "$(realpath "$0")")/../tools/private-overlays.sh"
private_overlays

xvfb=
# Xvfb picks a free display number itself and tells it once it is ready.
start_x() {
  rm -f "$scratch/display"
  Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp 3>"$scratch/display" >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 200); do
    if [[ -s "$scratch/display" ]]; then
      export DISPLAY=":$(head -1 "$scratch/display")"
      xdpyinfo >/dev/null 2>&1 && return 0
    fi
    sleep 0.05
  done
  echo "Xvfb $1 did not start" >&2
  return 1
}
# The probe's programs are not this shell's children: wait until they are gone.
stop() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
  for _ in $(seq 500); do
    [[ -e /proc/$1 && "$(awk '{print $3}' /proc/"$1"/stat 2>/dev/null)" != Z ]] || return 0
    sleep 0.01
  done
}
stop_x() { if [[ -n "$xvfb" ]]; then stop "$xvfb"; fi; xvfb=; }
trap 'stop_x' EXIT

median() { sort -n | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.2f", m}'; }
cpu_ns() { cat /proc/"$1"/task/*/schedstat | awk '{s+=$1} END {printf "%.0f\n", s}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
verdict() { awk -v r="$1" -v limit="$2" 'BEGIN {print (r <= limit) ? "met" : "missed"}'; }

# Each program shows its first target in red: Kivo a fiftieth of the area
# from the corner, the peer an eighth, the minimal program at (20, 15).
command_of() {  # program width height
  case $1 in
    kivo) echo "$1 $(($2 / 50)) $(($3 / 50)) -- $build/Kivo 4" ;;
    against) echo "$1 $(($2 / 50)) $(($3 / 50)) -- $against/Kivo 4" ;;
    minimal) echo "$1 20 15 -- $out/minimal_gtk2" ;;
    floor) echo "$1 20 15 -- $out/floor_gtk2" ;;
    tick_floor) echo "$1 $(($2 / 50)) $(($3 / 50)) -- $out/floor_gtk2 tick" ;;
    ticker) echo "$1 20 15 -- $out/minimal_gtk2 tick" ;;
    peer) echo "$1 $(($2 / 8)) $(($3 / 8)) -- xinput_calibrator --fake" ;;
  esac
}

startup_table() {
  printf 'Start-up and memory: medians of %s interleaved runs, Xvfb 1024x768x24\n' "$startup_runs"
  printf '(floor: bench/floor_gtk2.c, the work a calibration must do before its first frame;\n'
  printf ' load %s at the start, %s at the end)\n' "$startup_start_load" "$startup_end_load"
  printf '%-34s %9s %9s %9s %10s %10s %9s\n' "figure" "Kivo" "floor" "minimal" "Kivo/floor" "Kivo/min" "goal"
  local r m
  r=$(ratio "$first_kivo" "$first_floor")
  m=$(ratio "$first_kivo" "$first_minimal")
  printf '%-34s %9s %9s %9s %10s %10s %9s\n' "exec to first red pixel (ms)" "$first_kivo" "$first_floor" \
    "$first_minimal" "$r" "$m" "<=1.05 $(verdict "$r" 1.05)"
  r=$(printf '%s\n' "${per_round[@]}" | median)
  printf '%-34s %9s %9s %9s %10s %10s %9s\n' "  median of per-round ratios" "" "" "" "$r" "" \
    "<=1.05 $(verdict "$r" 1.05)"
  r=$(ratio "$peak_kivo" "$peak_floor")
  m=$(ratio "$peak_kivo" "$peak_minimal")
  printf '%-34s %9s %9s %9s %10s %10s %9s\n' "peak resident memory (KiB)" "$peak_kivo" "$peak_floor" \
    "$peak_minimal" "$r" "$m" "<=1.3 $(verdict "$m" 1.3)"
  if [[ -n "$against" ]]; then
    printf '%-34s %9s %9s %9s %10s\n' "beside $against" "Kivo" "other" "ratio" "other/floor"
    printf '%-34s %9s %9s %9s %10s\n' "exec to first red pixel (ms)" "$first_kivo" "$first_against" \
      "$(ratio "$first_kivo" "$first_against")" "$(ratio "$first_against" "$first_floor")"
    printf '%-34s %9s %9s %9s %10s\n' "  median of per-round ratios" "" "" \
      "$(printf '%s\n' "${per_round_against[@]}" | median)" \
      "$(printf '%s\n' "${per_round_against_floor[@]}" | median)"
    printf '%-34s %9s %9s %9s %10s\n' "peak resident memory (KiB)" "$peak_kivo" "$peak_against" \
      "$(ratio "$peak_kivo" "$peak_against")" "$(ratio "$peak_against" "$peak_floor")"
  fi
}

# CPU per second while the first target pulses: the programs take turns, each
# round in another order, at each size. Per-round figures stay in
# client_rounds and server_rounds (space-separated, in round order), the
# medians in client and server; VmHWM at each window's end in peak_rounds.
sizes=(1024x768 1920x1080 3840x2160)
declare -A client server client_rounds server_rounds peak_rounds
cpu_rounds() {  # rounds window program...
  local rounds=$1 window=$2 size round program shift_by c0 c1 s0 s1 pid x y command
  shift 2
  local programs=("$@") order
  for size in "${sizes[@]}"; do
    start_x "$size"
    for round in $(seq "$rounds"); do
      shift_by=$((round % ${#programs[@]}))
      order=("${programs[@]:shift_by}" "${programs[@]:0:shift_by}")
      for program in "${order[@]}"; do
        read -r _ x y _ command <<<"$(command_of "$program" "${size%x*}" "${size#*x}")"
        # shellcheck disable=SC2086
        read -r _ pid < <("$out/probe" first-pixel "$x" "$y" -- $command)
        sleep "$settle"
        c0=$(cpu_ns "$pid") s0=$(cpu_ns "$xvfb")
        sleep "$window"
        c1=$(cpu_ns "$pid") s1=$(cpu_ns "$xvfb")
        client_rounds[$program-$size]+="$(( (c1 - c0) / (window * 1000) )) "   # us per second
        server_rounds[$program-$size]+="$(( (s1 - s0) / (window * 1000) )) "
        peak_rounds[$program-$size]+="$(awk '/VmHWM/ {print $2}' /proc/"$pid"/status) "
        stop "$pid"
      done
      loads+=("$(cut -d' ' -f1 /proc/loadavg)")
    done
    stop_x
    for program in "${programs[@]}"; do
      client[$program-$size]=$(tr ' ' '\n' <<<"${client_rounds[$program-$size]}" | grep . | median)
      server[$program-$size]=$(tr ' ' '\n' <<<"${server_rounds[$program-$size]}" | grep . | median)
    done
  done
}
# The median over rounds of one program's figure over another's, both from
# the same round.
round_ratio() {  # figures program other size
  local -n figures=$1
  paste -d' ' <(tr ' ' '\n' <<<"${figures[$2-$4]}" | grep .) <(tr ' ' '\n' <<<"${figures[$3-$4]}" | grep .) |
    awk '$2 > 0 {printf "%.4f\n", $1 / $2}' | median
}
loads=()
load_range() { printf '%s\n' "${loads[@]}" | sort -n | awk 'NR == 1 {lo = $1} {hi = $1} END {print lo "-" hi}'; }

if [[ -n "$tick_runs" ]]; then
  tick_window=9
  programs=(kivo tick_floor ticker ${against:+against})
  start_load=$(cut -d' ' -f1-3 /proc/loadavg)
  cpu_rounds "$tick_runs" "$tick_window" "${programs[@]}"
  printf 'The tick: CPU while the first target pulses (us per s), medians of %s interleaved rounds, %s s windows\n' \
    "$tick_runs" "$tick_window"
  printf '(floor: bench/floor_gtk2.c tick, a pulsing frame drawn with GDK into a back buffer, the mark copied;\n'
  printf ' minimal: bench/minimal_gtk2.c tick, a 5 x 5 square drawn on the window; load %s at the start, %s over the rounds)\n' \
    "$start_load" "$(load_range)"
  printf '%-10s %12s %10s %12s %10s %12s %10s %11s %11s %9s %11s\n' "screen" "Kivo client" "Kivo X" \
    "floor client" "floor X" "min. client" "min. X" "Kivo/floor" "(per round)" "X/floor X" "goal"
  for size in "${sizes[@]}"; do
    r=$(ratio "${client[kivo-$size]}" "${client[tick_floor-$size]}")
    printf '%-10s %12s %10s %12s %10s %12s %10s %11s %11s %9s %11s\n' "$size" "${client[kivo-$size]}" \
      "${server[kivo-$size]}" "${client[tick_floor-$size]}" "${server[tick_floor-$size]}" \
      "${client[ticker-$size]}" "${server[ticker-$size]}" "$r" \
      "$(round_ratio client_rounds kivo tick_floor "$size")" \
      "$(ratio "${server[kivo-$size]}" "${server[tick_floor-$size]}")" "<=1.05 $(verdict "$r" 1.05)"
  done
  printf '%-10s %12s %12s %12s  (median VmHWM at the end of the windows)\n' "peak KiB" "Kivo" "floor" "minimal"
  for size in "${sizes[@]}"; do
    printf '%-10s %12s %12s %12s\n' "$size" \
      "$(tr ' ' '\n' <<<"${peak_rounds[kivo-$size]}" | grep . | median)" \
      "$(tr ' ' '\n' <<<"${peak_rounds[tick_floor-$size]}" | grep . | median)" \
      "$(tr ' ' '\n' <<<"${peak_rounds[ticker-$size]}" | grep . | median)"
  done
  if [[ -n "$against" ]]; then
    printf '%-10s %12s %10s %11s %11s %11s %11s %12s\n' "beside" "other client" "other X" "Kivo/other" "(per round)" \
      "other/floor" "(per round)" "peak KiB"
    for size in "${sizes[@]}"; do
      printf '%-10s %12s %10s %11s %11s %11s %11s %12s\n' "$size" "${client[against-$size]}" \
        "${server[against-$size]}" "$(ratio "${client[kivo-$size]}" "${client[against-$size]}")" \
        "$(round_ratio client_rounds kivo against "$size")" \
        "$(ratio "${client[against-$size]}" "${client[tick_floor-$size]}")" \
        "$(round_ratio client_rounds against tick_floor "$size")" \
        "$(tr ' ' '\n' <<<"${peak_rounds[against-$size]}" | grep . | median)"
    done
    printf '(other: %s)\n' "$against"
  fi
  printf 'load at the end: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
  exit 0
fi

# Start-up and memory at 1024x768: the programs take turns.
startup_start_load=$(cut -d' ' -f1-3 /proc/loadavg)
declare -A times peaks round_ms
per_round=() per_round_against=() per_round_against_floor=()
start_x 1024x768
for round in $(seq "$startup_runs"); do
  order=(kivo floor minimal ${against:+against})
  # Each program takes each place in turn.
  for _ in $(seq $((round % ${#order[@]}))); do order=("${order[@]:1}" "${order[0]}"); done
  for program in "${order[@]}"; do
    read -r _ x y _ command <<<"$(command_of "$program" 1024 768)"
    # shellcheck disable=SC2086
    read -r ms pid < <("$out/probe" first-pixel "$x" "$y" -- $command)
    sleep 1
    times[$program]+="$ms "
    round_ms[$program]=$ms
    peaks[$program]+="$(awk '/VmHWM/ {print $2}' /proc/"$pid"/status) "
    stop "$pid"
  done
  # A ratio within one round sees the same load on both sides.
  per_round+=("$(ratio "${round_ms[kivo]}" "${round_ms[floor]}")")
  if [[ -n "$against" ]]; then
    per_round_against+=("$(ratio "${round_ms[kivo]}" "${round_ms[against]}")")
    per_round_against_floor+=("$(ratio "${round_ms[against]}" "${round_ms[floor]}")")
  fi
done
stop_x
startup_end_load=$(cut -d' ' -f1-3 /proc/loadavg)
first_kivo=$(tr ' ' '\n' <<<"${times[kivo]}" | grep . | median)
first_minimal=$(tr ' ' '\n' <<<"${times[minimal]}" | grep . | median)
first_floor=$(tr ' ' '\n' <<<"${times[floor]}" | grep . | median)
peak_floor=$(tr ' ' '\n' <<<"${peaks[floor]}" | grep . | median)
peak_kivo=$(tr ' ' '\n' <<<"${peaks[kivo]}" | grep . | median)
peak_minimal=$(tr ' ' '\n' <<<"${peaks[minimal]}" | grep . | median)
if [[ -n "$against" ]]; then
  first_against=$(tr ' ' '\n' <<<"${times[against]}" | grep . | median)
  peak_against=$(tr ' ' '\n' <<<"${peaks[against]}" | grep . | median)
fi

if [[ -n "$startup_only" ]]; then
  startup_table
  exit 0
fi

cpu_rounds "$runs" "$window" kivo peer ticker

start_x 1024x768
commits=()
targets=("20 15" "1004 15" "1004 753")
for _ in $(seq "$runs"); do
  rm -f /etc/tavrix/tavrix.dat
  "$build/Kivo" 4 >/dev/null 2>&1 &
  pid=$!
  until [[ -e /etc/tavrix/CalibStart ]]; do sleep 0.01; done
  sleep 0.5
  for target in "${targets[@]}"; do
    echo "$RANDOM 700 1" > /etc/tavrix/CalibData
    # shellcheck disable=SC2086
    xdotool mousemove $target click 1
    sleep 1.7   # the glide to the next target takes 1.5 s
  done
  echo "123 456 1" > /etc/tavrix/CalibData
  commits+=("$(timeout 10 "$out/probe" commit 20 753 /etc/tavrix)")
  stop "$pid"
done
commit=$(printf '%s\n' "${commits[@]}" | median)
stop_x

# The companion tool and the name lookup, on inputs a user may meet.
lookup_root=$(mktemp -d)
mkdir -p "$lookup_root/etc/X11"
awk 'BEGIN { for (i = 0; i < 1000000; ++i) print "    Option \"Setting" i "\" \"on\""
             print "    Driver \"tavrix\""; print "    Option \"Monitor\" \"DUMMY1\"" }' > "$lookup_root/etc/X11/xorg.conf"
lookup=$("$out/name_lookup" "$lookup_root" "$runs" | awk '{print $1}' | median)
lookup_name=$("$out/name_lookup" "$lookup_root" 1 | awk '{print $2}')
head -c 1000000 /dev/zero | tr '\0' 'x' > "$lookup_root/etc/X11/xorg.conf"
long_line=$("$out/name_lookup" "$lookup_root" "$runs" | awk '{print $1}' | median)
rm -rf "$lookup_root"

record=$(mktemp)
printf '\x19' > "$record"; head -c 135 /dev/urandom >> "$record"
fits=()
for _ in $(seq "$runs"); do
  start=$(date +%s%N); "$build/txdat" fit --screen 1920x1080 "$record" >/dev/null || true; end=$(date +%s%N)
  fits+=("$(( (end - start) / 1000 ))")
done
fit=$(awk -v us="$(printf '%s\n' "${fits[@]}" | median)" 'BEGIN {printf "%.2f", us / 1000}')
rm -f "$record"

startup_table
echo
printf 'CPU while the first target pulses (us per s): medians of %s interleaved rounds, %s s windows\n' "$runs" "$window"
printf '(floor: the minimal GTK+ 2 program changing a 5 x 5 square every 75 ms)\n'
printf '%-10s %12s %10s %12s %10s %12s %10s %12s %10s\n' "screen" "Kivo client" "Kivo X" "peer client" "peer X" \
  "floor client" "floor X" "client/peer" "X/peer X"
for size in "${sizes[@]}"; do
  printf '%-10s %12s %10s %12s %10s %12s %10s %12s %10s\n' "$size" "${client[kivo-$size]}" "${server[kivo-$size]}" \
    "${client[peer-$size]}" "${server[peer-$size]}" "${client[ticker-$size]}" "${server[ticker-$size]}" \
    "$(ratio "${client[kivo-$size]}" "${client[peer-$size]}")" "$(ratio "${server[kivo-$size]}" "${server[peer-$size]}")"
done
growth=$(ratio "${server[kivo-3840x2160]}" "${server[kivo-1024x768]}")
printf 'goal: Kivo X server 3840x2160 / 1024x768 = %s (<=1.5 %s)\n' "$growth" "$(verdict "$growth" 1.5)"
for size in "${sizes[@]}"; do
  r=$(ratio "${server[kivo-$size]}" "${server[peer-$size]}")
  printf 'goal: Kivo X server / peer X server at %s = %s (<=2 %s)\n' "$size" "$r" "$(verdict "$r" 2)"
  r=$(ratio "${client[kivo-$size]}" "${client[peer-$size]}")
  printf 'goal: Kivo client / peer client at %s = %s (<=1.3 %s)\n' "$size" "$r" "$(verdict "$r" 1.3)"
done
echo
printf '%-40s %10s\n' "last release to settings renamed (ms)" "$commit"
printf '%-40s %10s\n' "txdat fit, 25 points, whole run (ms)" "$fit"
printf '%-40s %10s  (found %s)\n' "name lookup, 1,000,002-line xorg.conf (ms)" "$lookup" "$lookup_name"
printf '%-40s %10s\n' "name lookup, one 1 MB line (ms)" "$long_line"
