#!/usr/bin/env bash
# Usage: bench/run.sh [RUNS]
# Measures Kivo against a minimal GTK+ 2 program on a private Xvfb: time from
# exec to the first target on screen, CPU time while a target pulses, peak
# memory, and the time from the last release to the settings file in place.
# Prints medians of RUNS runs (default 7). Run as root after building; it works
# inside a private mount namespace, so the host's /etc/tavrix is never written.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-7}
out=build/bench

if [[ "${1:-}" != "--inside" ]]; then
  mkdir -p "$out"
  g++ -O2 -o "$out/probe" bench/probe.cpp $(pkg-config --cflags --libs x11 xtst)
  gcc -O2 -o "$out/minimal_gtk2" bench/minimal_gtk2.c $(pkg-config --cflags --libs gtk+-2.0) 2>/dev/null
  g++ -O2 -std=c++17 -Imonitor -o "$out/name_lookup" bench/name_lookup.cpp build/monitor/libkivo_monitor.a -ldl
  exec unshare --mount "$0" --inside "$runs"
fi
runs=$2

mount --make-rprivate /
scratch=$(mktemp -d)
mount -t tmpfs tmpfs "$scratch"
mkdir -p "$scratch"/{upper,work}
mount -t overlay overlay -o "lowerdir=/etc,upperdir=$scratch/upper,workdir=$scratch/work" /etc

export DISPLAY=:93
Xvfb "$DISPLAY" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done

median() { sort -n | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.2f", m}'; }
cpu_ns() { cat /proc/"$1"/task/*/schedstat | awk '{s+=$1} END {print s}'; }
stop() { kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; }

declare -A first peak cpu
for program in kivo minimal; do
  command=("$out/minimal_gtk2")
  [[ $program == kivo ]] && command=(build/Kivo 4)
  times=() peaks=() cpus=() servers=()
  for _ in $(seq "$runs"); do
    read -r ms pid < <("$out/probe" first-pixel 20 15 -- "${command[@]}")
    times+=("$ms")
    sleep 1
    c0=$(cpu_ns "$pid") s0=$(cpu_ns "$xvfb")
    sleep 3
    c1=$(cpu_ns "$pid") s1=$(cpu_ns "$xvfb")
    cpus+=("$(( (c1 - c0) / 3000 ))")      # ns per 3 s -> us per second
    servers+=("$(( (s1 - s0) / 3000 ))")
    peaks+=("$(awk '/VmHWM/ {print $2}' /proc/"$pid"/status)")
    stop "$pid"
  done
  first[$program]=$(printf '%s\n' "${times[@]}" | median)
  peak[$program]=$(printf '%s\n' "${peaks[@]}" | median)
  cpu[$program]=$(printf '%s\n' "${cpus[@]}" | median)
  cpu[$program-server]=$(printf '%s\n' "${servers[@]}" | median)
done

commits=()
targets=("20 15" "1004 15" "1004 753")
for _ in $(seq "$runs"); do
  rm -f /etc/tavrix/tavrix.dat
  build/Kivo 4 >/dev/null 2>&1 &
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
  commits+=("$("$out/probe" commit 20 753 /etc/tavrix)")
  wait "$pid" || true
done
commit=$(printf '%s\n' "${commits[@]}" | median)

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
  start=$(date +%s%N); build/txdat fit --screen 1920x1080 "$record" >/dev/null; end=$(date +%s%N)
  fits+=("$(( (end - start) / 1000 ))")
done
fit=$(awk -v us="$(printf '%s\n' "${fits[@]}" | median)" 'BEGIN {printf "%.2f", us / 1000}')
rm -f "$record"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
printf 'runs per figure: %s (medians), Xvfb 1024x768x24\n' "$runs"
printf '%-40s %10s %10s %8s\n' "figure" "Kivo" "minimal" "ratio"
printf '%-40s %10s %10s %8s\n' "exec to first target (ms)" "${first[kivo]}" "${first[minimal]}" "$(ratio "${first[kivo]}" "${first[minimal]}")"
printf '%-40s %10s %10s %8s\n' "peak resident memory (KiB)" "${peak[kivo]}" "${peak[minimal]}" "$(ratio "${peak[kivo]}" "${peak[minimal]}")"
printf '%-40s %10s %10s\n' "client CPU while pulsing (us per s)" "${cpu[kivo]}" "${cpu[minimal]}"
printf '%-40s %10s %10s\n' "X server CPU meanwhile (us per s)" "${cpu[kivo-server]}" "${cpu[minimal-server]}"
printf '%-40s %10s\n' "last release to settings renamed (ms)" "$commit"
printf '%-40s %10s\n' "txdat fit, 25 points, whole run (ms)" "$fit"
printf '%-40s %10s  (found %s)\n' "name lookup, 1,000,002-line xorg.conf (ms)" "$lookup" "$lookup_name"
printf '%-40s %10s\n' "name lookup, one 1 MB line (ms)" "$long_line"
