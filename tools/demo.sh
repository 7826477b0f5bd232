#!/usr/bin/env bash
# Usage: tools/demo.sh [OUTPUT_DIR]    (as root; default OUTPUT_DIR: build/demo)
# Shows a whole 9-point Kivo calibration where no display exists: a virtual X
# server, the simulated touch controller (build/tx-simdriver) writing CalibData
# before each scripted touch reaches the window (a shell stand-in when it is
# not built), screenshots along the run, and the stored record decoded and
# judged with build/txdat, then a check with build/kivo-verify whose verdict
# screen is the last screenshot. It runs in a private mount namespace with
# throw-away overlays over /etc, /usr/sbin and /run, so the host's
# /etc/tavrix and root's run lock /run/kivo.lock are never written, nor its
# tx-update run. KIVO=path overrides the program (default build/Kivo).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
kivo=${KIVO:-$repo/build/Kivo}
out=${1:-$repo/build/demo}

die() {
  echo "demo: $*" >&2
  exit 1
}

if [[ -z "${KIVO_DEMO_PRIVATE:-}" ]]; then
  [[ $(id -u) -eq 0 ]] || die "run as root: the private mount namespace needs it"
  for tool in Xvfb xdotool xwd convert unshare od; do
    command -v "$tool" >/dev/null || die "$tool is missing (tools/install-deps.sh run installs it)"
  done
  [[ -x "$kivo" ]] || die "$kivo is not built (cmake --build build)"
  mkdir -p "$out"
  out=$(cd "$out" && pwd)
  case "$out" in
    /etc | /etc/* | /usr/sbin | /usr/sbin/*) die "OUTPUT_DIR must lie outside /etc and /usr/sbin" ;;
  esac
  KIVO_DEMO_PRIVATE=1 KIVO="$kivo" exec unshare --mount --propagation private "$0" "$out"
fi

# ---- inside the private namespace ---------------------------------------------

. "$repo/tools/private-overlays.sh"
private_overlays

work=/etc/kivo-demo
rm -rf "$work" /etc/tavrix
mkdir -p "$work"
rm -f "$out"/*.png "$out/record.txt" "$out/kivo.log" "$out/verify.txt"

xvfb_pid=""
kivo_pid=""
cleanup() {
  local pid
  for pid in $kivo_pid ${simdriver_pid:-} $xvfb_pid; do
    kill "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
}
trap cleanup EXIT

# The server picks a free display number itself and writes it to descriptor 3.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset \
  3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 200); do
  [[ -s "$work/display" ]] && break
  kill -0 "$xvfb_pid" 2>/dev/null || die "Xvfb ended: $(cat "$work/xvfb.log")"
  sleep 0.05
done
[[ -s "$work/display" ]] || die "Xvfb named no display"
DISPLAY=":$(head -n 1 "$work/display")"
export DISPLAY
read -r width height < <(xdotool getdisplaygeometry)

red="srgb(255,0,0)"
blue="srgb(0,0,255)"

grab_frame() { xwd -root -silent >"$work/frame.xwd"; }
colour_at() { convert "$work/frame.xwd" -format "%[pixel:p{$1,$2}]" info:; }
screenshot() { convert "xwd:$work/frame.xwd" "png:$out/$1.png"; }

# The mark rests at a target once its red cross is there and it has begun to
# close in: the outer end of a full-size triangle (40 px out) is no longer blue.
resting_at() {
  local x=$1 y=$2 probe
  grab_frame
  [[ $(colour_at "$x" "$y") == "$red" ]] || return 1
  if ((y >= 40)); then
    probe=$(colour_at "$x" $((y - 40)))
  elif ((x >= 40)); then
    probe=$(colour_at $((x - 40)) "$y")
  else
    return 0 # only the first target lies that close to the corner, and no glide precedes it
  fi
  [[ $probe != "$blue" ]]
}

wait_resting() {
  for _ in $(seq 200); do
    resting_at "$1" "$2" && return 0
    kill -0 "$kivo_pid" 2>/dev/null || die "Kivo ended early; see $out/kivo.log"
    sleep 0.05
  done
  die "the mark never came to rest at ($1, $2)"
}

# Where a user sees the nine targets: a 3 x 3 grid with a margin of a fiftieth
# of the screen, the middle row shown from right to left.
columns=($((width / 50)) $((width / 2)) $((width - width / 50)))
rows=($((height / 50)) $((height / 2)) $((height - height / 50)))
targets=()
for r in 0 1 2; do
  for i in 0 1 2; do
    c=$i
    ((r % 2 == 1)) && c=$((2 - i))
    targets+=("${columns[$c]} ${rows[$r]}")
  done
done

# The driver's factory record as the starting point, when the companion is built.
mkdir -m 0775 /etc/tavrix
seeded="none (the record is built on zeros)"
if [[ -f "$repo/build/txdat" && -x "$repo/build/txdat" ]] &&
  "$repo/build/txdat" reset >"$work/txdat.log" 2>&1; then
  seeded="the factory-default record (txdat reset)"
  rm -f /etc/tavrix/SettingChange
fi

# A controller with 12-bit axes, somewhat off from the screen's edges.
simdriver="$repo/build/tx-simdriver"
simdriver_pid=""
if [[ -x "$simdriver" ]]; then
  "$simdriver" --x-range 180:3900 --y-range 260:3850 --aux 1 --output /etc/tavrix/CalibData \
    >"$work/simdriver.log" 2>&1 &
  simdriver_pid=$!
  sleep 0.3
  kill -0 "$simdriver_pid" 2>/dev/null || die "tx-simdriver ended: $(cat "$work/simdriver.log")"
fi

"$kivo" 9 >"$out/kivo.log" 2>&1 &
kivo_pid=$!

touches=""
for k in "${!targets[@]}"; do
  read -r x y <<<"${targets[$k]}"
  wait_resting "$x" "$y"
  case $k in
    0) screenshot 01-first-target ;;
    4) screenshot 03-mid-run ;;
    8) screenshot 04-last-target ;;
  esac
  if [[ -n "$simdriver_pid" ]]; then
    xdotool mousemove "$x" "$y" click 1
    read -r raw_x raw_y _ </etc/tavrix/CalibData
  else
    raw_x=$((180 + x * 3720 / width))
    raw_y=$((260 + y * 3590 / height))
    echo "$raw_x $raw_y 1" >/etc/tavrix/CalibData
    xdotool mousemove "$x" "$y" click 1
  fi
  touches+=$(printf '  %d  target (%4d, %3d)  raw (%4d, %4d)' "$k" "$x" "$y" "$raw_x" "$raw_y")$'\n'
  if ((k == 3)); then
    sleep 0.6
    grab_frame
    screenshot 02-gliding
  fi
done

status=0
for _ in $(seq 200); do
  kill -0 "$kivo_pid" 2>/dev/null || break
  sleep 0.05
done
wait "$kivo_pid" || status=$?
kivo_pid=""
grab_frame
screenshot 05-after-commit

settings=/etc/tavrix/tavrix.dat
flag() {
  if [[ -e "$1" ]]; then
    printf '%s holds "%s", mode %s' "$(basename "$1")" "$(cat "$1")" "$(stat -c %a "$1")"
  else
    printf '%s missing' "$(basename "$1")"
  fi
}
field() {
  od -v -A n --endian=little -j "$1" -N "$2" -t "$3" "$settings" |
    tr -s ' \n' ' ' | sed 's/^ //; s/ $//'
}
{
  echo "Kivo 9 on a ${width}x${height} virtual screen, exit status $status"
  echo "Settings file $settings (inside the demo's private namespace)"
  echo "Before the run: $seeded"
  echo "Flags afterwards: $(flag /etc/tavrix/CalibStart); $(flag /etc/tavrix/CalibOK);" \
    "$(flag /etc/tavrix/SettingChange)"
  echo
  echo "Touches in the order shown (the middle row runs from right to left):"
  printf '%s' "$touches"
  echo
  if [[ -f "$settings" ]]; then
    echo "The stored record, $(stat -c %s "$settings") bytes:"
    od -A d -t x1 "$settings"
    echo
    echo "Its fields (little-endian):"
    echo "  point_mode    $(field 0 1 u1)"
    echo "  aux_code      $(field 1 1 u1)"
    echo "  setting_bytes $(field 2 10 u1)"
    echo "  points, row-major (x y):"
    for r in 0 1 2; do
      echo "    row $((r + 1)): $(field $((12 + 12 * r)) 12 u2)"
    done
    echo "  points 9 to 24 (kept from before): $(field 48 64 u2)"
    echo "  setting_words $(field 112 20 u2)"
    echo "  crc           0x$(field 132 4 x4)"
    if [[ -x "$repo/build/txdat" ]]; then
      echo
      echo "txdat show:"
      "$repo/build/txdat" show "$settings" 2>&1 | sed 's/^/  /' || true
      echo
      echo "txdat fit --screen ${width}x${height} (how well the touches agree):"
      # Exits 1 when it names a likely mis-touch: a finding, not a failure here.
      "$repo/build/txdat" fit --screen "${width}x${height}" "$settings" 2>&1 | sed 's/^/  /' || true
    fi
  else
    echo "No settings file was stored."
  fi
} >"$out/record.txt"

# The check a person makes afterwards: kivo-verify's five crosses, touched a
# few pixels off as a hand does, and its verdict on the screen.
verify="$repo/build/kivo-verify"
verify_status=""
if [[ -x "$verify" ]]; then
  [[ -z "${simdriver_pid:-}" ]] || kill "$simdriver_pid" 2>/dev/null || true
  "$verify" >"$work/verify.out" 2>"$work/verify.err" &
  kivo_pid=$!
  crosses=("$((width / 4)) $((height / 4))" "$((3 * width / 4)) $((height / 4))"
    "$((3 * width / 4)) $((3 * height / 4))" "$((width / 4)) $((3 * height / 4))"
    "$((width / 2)) $((height / 2))")
  offsets=("1 -2" "-3 1" "2 2" "0 -1" "-2 3")
  black="srgb(0,0,0)"
  for k in "${!crosses[@]}"; do
    read -r x y <<<"${crosses[$k]}"
    read -r dx dy <<<"${offsets[$k]}"
    # The cross is shown once the end of its left arm is black.
    for _ in $(seq 200); do
      grab_frame
      [[ $(colour_at $((x - 15)) "$y") == "$black" ]] && break
      kill -0 "$kivo_pid" 2>/dev/null || die "kivo-verify ended early: $(cat "$work/verify.err")"
      sleep 0.05
    done
    xdotool mousemove $((x + dx)) $((y + dy)) click 1
  done
  # The verdict shows every cross again, the first one included.
  read -r x y <<<"${crosses[0]}"
  for _ in $(seq 200); do
    grab_frame
    [[ $(colour_at $((x - 15)) "$y") == "$black" && -s "$work/verify.out" ]] && break
    sleep 0.05
  done
  sleep 0.2
  grab_frame
  screenshot 06-verify-verdict
  xdotool key space
  verify_status=0
  wait "$kivo_pid" || verify_status=$?
  kivo_pid=""
  {
    echo "kivo-verify on the same screen, exit status $verify_status. It checks the pointer only:"
    echo "no tavrix driver applies the stored record here; txdat fit in record.txt judges the record."
    cat "$work/verify.out" "$work/verify.err"
  } >"$out/verify.txt"
  ((verify_status <= 1)) || die "kivo-verify failed: $(cat "$work/verify.err")"
fi

echo "Demo finished (Kivo exit status $status). Screenshots, the record dump and Kivo's output:"
for file in "$out"/*; do
  echo "  $file"
done
((status == 0)) || exit 1
